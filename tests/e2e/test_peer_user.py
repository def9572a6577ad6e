"""Who connects, where the system tells less: in a sandbox that refuses
netlink sockets the owner of a connection is read from /proc/net/tcp and only
the launcher's user is served; where /proc/net is hidden as well nobody can
tell, and the launcher says so in one line and serves every local
connection. Elsewhere that line never appears."""

import os
import unittest

from test_access import INDEX, PROBE_USER, client_result, ensure_probe_user
from velmar_harness import Launcher

LINE = "velmar: cannot tell which user a connection comes from; serving every local connection"


def sandbox(test):
    path = os.environ.get("VELMAR_SANDBOX", "")
    if not os.access(path, os.X_OK):
        test.fail("the sandbox program is missing (VELMAR_SANDBOX=%r); build the tests first" % path)
    return path


def served(result):
    data = result["data"].encode("latin-1")
    return result["error"] is None and data.startswith(b"HTTP/1.1 200 ") and data.endswith(b"\r\n\r\n" + INDEX)


class OwnerSources(unittest.TestCase):
    # name, sandbox options (None: no sandbox), whether the line is said, whether another user is served
    CASES = [
        ("no sandbox", None, False, False),
        ("netlink refused", [], False, False),
        ("netlink refused and /proc/net hidden", ["--hide-proc-net"], True, True),
    ]

    def test_the_own_user_is_served_and_another_only_where_nobody_can_tell(self):
        for name, options, says_line, other_served in self.CASES:
            with self.subTest(name):
                if options is not None and "--hide-proc-net" in options and os.geteuid() != 0:
                    self.skipTest("hiding /proc/net needs a mount namespace, so root")
                site = Launcher()
                self.addCleanup(site.close)
                site.add_file("index.html", INDEX)
                wrapper = () if options is None else (sandbox(self), *options)
                site.start(wrapper=wrapper)
                self.assertTrue(served(client_result(site.port)), "own user, %s: %s" % (name, site.stderr()))
                if os.geteuid() == 0:
                    ensure_probe_user(self)
                    other = client_result(site.port, PROBE_USER)
                    self.assertEqual(served(other), other_served,
                                     "another user, %s: %r" % (name, other["data"][:200]))
                    if not other_served:
                        self.assertEqual(other["data"], "")
                self.assertEqual(site.stop(), 0)
                lines = site.stderr().splitlines()
                self.assertEqual(lines.count(LINE), 1 if says_line else 0, "%s: stderr %r" % (name, lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
