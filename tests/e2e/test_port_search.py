"""Another user holding [::1] on most of the ports the system gives, or on
all of them: the launcher still finds a port free on both loopback
addresses, or ends with a line that says why. Each case runs in a network
namespace of its own whose ephemeral range is 100 ports, so that holding the
whole range takes 100 sockets and no other program on the machine sees them."""

import os
import re
import shutil
import tempfile
import unittest

from test_access import PROBE_USER, ensure_probe_user, system_python
from velmar_harness import Launcher, unavailable

FIRST, LAST = 40000, 40099

# Run as the other user inside the namespace: listens on [::1] at every port
# of the range but the free ones, says so in a file, and ends with the
# launcher (its parent), or after a minute at most.
HOLDER = r"""
import os, socket, sys, time
first, last, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
free = {int(p) for p in sys.argv[4:]}
parent = os.getppid()
held = []
for port in range(first, last + 1):
    if port in free:
        continue
    s = socket.socket(socket.AF_INET6)
    s.bind(("::1", port))
    s.listen(1)
    held.append(s)
open(ready, "w").close()
deadline = time.monotonic() + 60
while os.getppid() == parent and time.monotonic() < deadline:
    time.sleep(0.1)
"""

# The wrapper the launcher runs under: the namespace's loopback up, its
# range narrowed, the holder started and ready, then the launcher itself in
# the wrapper's place (so that it is the holder's parent).
WRAPPER = r"""
ip link set lo up || exit 97
sysctl -qw net.ipv4.ip_local_port_range="$FIRST $LAST" || exit 97
runuser -u "$HOLDER_USER" -- "$HOLDER_PYTHON" -c "$HOLDER" "$FIRST" "$LAST" "$READY" $FREE &
while [ ! -e "$READY" ]; do
  kill -0 $! 2>/dev/null || exit 98
  sleep 0.05
done
exec "$@"
"""


class HeldIpv6Ports(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            unavailable("a network namespace and another user need root")
        for program in ("unshare", "ip", "sysctl"):
            if shutil.which(program) is None:
                self.fail("%s is missing" % program)
        ensure_probe_user(self)

    def start(self, free):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", b"<p>site</p>")
        # Where the other user may say it is ready.
        shared = tempfile.mkdtemp(prefix="velmar-holder-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o777)
        ready = os.path.join(shared, "ready")
        env = {"FIRST": str(FIRST), "LAST": str(LAST), "READY": ready, "FREE": " ".join(map(str, free)),
               "HOLDER": HOLDER, "HOLDER_USER": PROBE_USER, "HOLDER_PYTHON": system_python()}
        launcher.start(wrapper=("unshare", "--net", "sh", "-c", WRAPPER, "sh"), env=env, wait_for_browser=False)
        return launcher

    def test_a_port_free_on_both_sides_is_found(self):
        free = [40017, 40063, 40090]
        launcher = self.start(free)
        launcher.wait_for_browser()
        self.assertIn(launcher.port, free)
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr(), "")

    def test_with_none_free_the_line_says_why(self):
        launcher = self.start([])
        self.assertEqual(launcher.wait_exit(timeout=30), 1, launcher.stderr())
        lines = launcher.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        found = re.fullmatch(r"velmar: no port is free on both 127\.0\.0\.1 and \[::1\] "
                             r"\(another program holds \[::1\] on (\d+), (\d+), (\d+), (\d+), (\d+), \.\.\.\)",
                             lines[0])
        self.assertIsNotNone(found, lines[0])
        self.assertTrue(all(FIRST <= int(port) <= LAST for port in found.groups()), lines[0])
        self.assertEqual(launcher.browser_starts(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
