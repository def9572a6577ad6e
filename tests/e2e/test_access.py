"""Who may reach the server: only processes of the user who started the
launcher, and only under the launcher's own host names. A connection made as
another user is closed without a word; a page of another site that rebinds its
name to 127.0.0.1 is answered with a bare 400; the browser the launcher
started is served."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest

from velmar_harness import REQUEST_TIMEOUT, Launcher, unavailable
from velmar_testkit import write_program

PROBE_USER = "velmar-probe"
INDEX = b"<p>the launcher's own page</p>\n"

# Run by another user (or this one): one GET on a new connection; prints what
# came back, or how the connection failed.
CLIENT = r"""
import json, socket, sys
port = int(sys.argv[1])
result = {"data": "", "error": None}
try:
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        result["data"] = data.decode("latin-1")
except OSError as e:
    result["error"] = type(e).__name__
print(json.dumps(result))
"""

# A browser that loads the start page as a real one would (following the
# redirect to the default document), records what it got, and stays open
# until the test releases it.
FETCHING_BROWSER = r"""#!/usr/bin/env python3
import os, sys, time, urllib.request
state = sys.argv[1]
url = sys.argv[2]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
try:
    body = opener.open(url, timeout=20).read()
except Exception as e:
    body = ("failed: %r" % e).encode()
with open(os.path.join(state, "fetched.tmp"), "wb") as f:
    f.write(body)
os.rename(os.path.join(state, "fetched.tmp"), os.path.join(state, "fetched"))
deadline = time.monotonic() + 120
while not os.path.exists(os.path.join(state, "release")) and time.monotonic() < deadline:
    time.sleep(0.05)
"""


def ensure_probe_user(test):
    """The throwaway system user, made when missing; skips (fails on CI) when that is not possible."""
    if os.geteuid() != 0:
        unavailable("connecting as another user needs root (to create %s and switch to it)" % PROBE_USER)
    try:
        pwd.getpwnam(PROBE_USER)
    except KeyError:
        done = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                               PROBE_USER], capture_output=True, text=True, timeout=60)
        if done.returncode != 0 and "already exists" not in done.stderr:
            test.fail("useradd %s failed: %s" % (PROBE_USER, done.stderr))
    if shutil.which("runuser") is None:
        test.fail("runuser is missing (util-linux)")


def system_python():
    """A Python that every user may run (this one may live in root's home)."""
    found = shutil.which("python3", path="/usr/local/bin:/usr/bin:/bin")
    if found is None:
        raise AssertionError("no python3 in /usr/local/bin, /usr/bin or /bin for the other user")
    return found


def client_result(port, user=None):
    """What CLIENT saw, run as `user` (None: this process's user)."""
    command = [sys.executable, "-c", CLIENT, str(port)]
    if user is not None:
        command = ["runuser", "-u", user, "--", system_python(), "-c", CLIENT, str(port)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=REQUEST_TIMEOUT + 10,
                          cwd="/")
    if done.returncode != 0:
        raise AssertionError("client failed (%d): %s" % (done.returncode, done.stderr))
    return json.loads(done.stdout)


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Launcher()
        cls.site.add_file("index.html", INDEX)
        cls.site.start()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def assert_served(self, raw, what):
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 "), "%s: %r" % (what, raw[:200]))
        self.assertTrue(raw.endswith(b"\r\n\r\n" + INDEX), "%s: %r" % (what, raw[-200:]))

    def test_another_users_connection_is_closed_unanswered(self):
        ensure_probe_user(self)
        port = self.site.port
        # The same client as this user is served, so the refusal below is the server's.
        mine = client_result(port)
        self.assertIsNone(mine["error"])
        self.assert_served(mine["data"].encode("latin-1"), "own user")

        for attempt in range(3):
            other = client_result(port, PROBE_USER)
            self.assertEqual(other["data"], "", "attempt %d: another user got an answer: %r"
                             % (attempt, other["data"][:200]))
            self.assertIn(other["error"], (None, "ConnectionResetError", "BrokenPipeError"),
                          "attempt %d: the connection was not simply closed: %s" % (attempt, other["error"]))
        # Refusing it changes nothing for the launcher's own user.
        self.assertTrue(self.site.running(), self.site.stderr())
        self.assert_served(self.site.request(b"GET /index.html HTTP/1.1\r\n\r\n"), "after the refusals")

    def test_foreign_host_names_get_a_bare_400(self):
        port = self.site.port
        for host in ("evil.example", "localhost.evil.example", "evil.example:%d" % port,
                     "LOCALHOST.EVIL.EXAMPLE:%d" % port, "127.0.0.1.evil.example", "[::1].evil.example",
                     "localhost..", "localhost:%d.evil.example" % port, "localhost:80@evil.example",
                     "0x7f000001", "127.1", "localhost evil.example"):
            with self.subTest(host=host):
                raw = self.site.request("GET /index.html HTTP/1.1\r\nHost: %s\r\n\r\n" % host)
                head, _, body = raw.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 400 "), raw[:200])
                self.assertEqual(body, b"", "a bare 400 has no body")
                self.assertNotIn(b"\r\nContent-", head)
                self.assertNotIn(INDEX, raw)

    def test_own_host_names_and_no_host_are_served(self):
        port = self.site.port
        for host in ("localhost:%d" % port, "127.0.0.1:%d" % port, "[::1]:%d" % port, "LocalHost",
                     "localhost.:%d" % port, " localhost "):
            with self.subTest(host=host):
                self.assert_served(self.site.request("GET /index.html HTTP/1.1\r\nHost: %s\r\n\r\n" % host),
                                   host)
        self.assert_served(self.site.request(b"GET /index.html HTTP/1.0\r\n\r\n"), "no Host")


class LaunchedBrowser(unittest.TestCase):
    def test_the_browser_the_launcher_started_is_served(self):
        site = Launcher()
        self.addCleanup(site.close)
        site.add_file("index.html", INDEX)
        browser = write_program(os.path.join(site.base, "fetching-browser"), FETCHING_BROWSER)
        site.start(browser="%s %s %s" % (site.wrapper, browser, site.state))
        fetched = os.path.join(site.state, "fetched")
        deadline = time.monotonic() + REQUEST_TIMEOUT
        while not os.path.exists(fetched):
            self.assertLess(time.monotonic(), deadline, "the browser fetched nothing")
            self.assertTrue(site.running(), site.stderr())
            time.sleep(0.02)
        with open(fetched, "rb") as f:
            self.assertEqual(f.read(), INDEX)
        self.assertEqual(site.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
