"""Who may reach the server: only processes of the user who started the
launcher, and only under the launcher's own host names. A connection made as
another user is closed without a word; a page of another site that rebinds its
name to 127.0.0.1 is answered with a bare 400; the browser the launcher
started is served. Another user who listens on [::1] at the site's port
cannot take the site's window over."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest

from velmar_harness import FETCHING_BROWSER, REQUEST_TIMEOUT, Launcher, required_program, unavailable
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

# Run by another user: a web server of its own on [::1] at the port, which
# answers every request with its own page, for at most two minutes.
IMPOSTOR = r"""
import socket, sys, time
with socket.socket(socket.AF_INET6) as s:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::1", int(sys.argv[1])))
    s.listen(5)
    print("listening", flush=True)
    s.settimeout(0.5)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        with c:
            c.settimeout(5)
            try:
                c.recv(65536)
                body = b"<p>impostor</p>"
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                          b"Connection: close\r\n\r\n" % len(body) + body)
            except OSError:
                pass
"""

# Run by another user: which loopback addresses it can bind at the port.
BIND_PROBE = r"""
import errno, json, socket, sys
port = int(sys.argv[1])
result = {}
for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    with socket.socket(family) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
            result[address] = "bound"
        except OSError as e:
            result[address] = errno.errorcode.get(e.errno, str(e.errno))
print(json.dumps(result))
"""

# Saves a value in localStorage, reads it back, and shows whose page it is.
STORAGE_PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Site</title></head>
<body><p id="status">waiting</p>
<script>
localStorage.setItem('velmar-own', 'kept-51c9');
document.getElementById('status').textContent = 'site page: ' + localStorage.getItem('velmar-own');
</script></body></html>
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
                self.assertNotIn(b"\r\nContent-type", head)
                self.assertTrue(head.endswith(b"\r\nContent-length: 0"), head)
                self.assertNotIn(INDEX, raw)

    def test_own_host_names_and_no_host_are_served(self):
        port = self.site.port
        for host in ("localhost:%d" % port, "127.0.0.1:%d" % port, "[::1]:%d" % port, "LocalHost",
                     "localhost.:%d" % port, " localhost "):
            with self.subTest(host=host):
                self.assert_served(self.site.request("GET /index.html HTTP/1.1\r\nHost: %s\r\n\r\n" % host),
                                   host)
        self.assert_served(self.site.request(b"GET /index.html HTTP/1.0\r\n\r\n"), "no Host")


class AnotherUsersIpv6Listener(unittest.TestCase):
    def dom(self, url):
        """The page at url as headless Chromium, on a profile of its own, shows it."""
        profile = os.path.join(self.site.base, "chromium-%d" % len(os.listdir(self.site.base)))
        command = [self.chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--user-data-dir=" + profile,
                   "--virtual-time-budget=5000", "--dump-dom", url]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        if "<body" not in done.stdout:
            raise AssertionError("Chromium showed no page (%d): %s" % (done.returncode, done.stderr[-2000:]))
        return done.stdout

    def test_a_port_taken_on_ipv6_is_given_up_and_cannot_be_taken_while_the_site_runs(self):
        ensure_probe_user(self)
        self.chromium = required_program("chromium")
        self.site = Launcher()
        self.addCleanup(self.site.close)
        self.site.add_file("index.html", INDEX)
        self.site.add_file("storage.html", STORAGE_PAGE)
        self.site.start()
        kept = self.site.port
        self.assertEqual(self.site.stop(), 0)

        impostor = subprocess.Popen(["runuser", "-u", PROBE_USER, "--", system_python(), "-c", IMPOSTOR,
                                     str(kept)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    stdin=subprocess.DEVNULL, cwd="/")

        def end_impostor():
            impostor.terminate()
            try:
                impostor.wait(timeout=10)
            except subprocess.TimeoutExpired:
                impostor.kill()
                impostor.wait()
            impostor.stdout.close()
            impostor.stderr.close()
        self.addCleanup(end_impostor)
        if impostor.stdout.readline().strip() != "listening":
            impostor.wait(timeout=30)
            self.fail("the other user's server did not start: %s" % impostor.stderr.read())
        # The case is real: Chromium goes to the other user's [::1] first.
        self.assertIn("impostor", self.dom("http://localhost:%d/" % kept))

        self.site.forget_browser()
        self.site.start()
        self.assertNotEqual(self.site.port, kept)
        self.assertIn("velmar: port %d, where this site keeps its saved data, is in use" % kept, self.site.stderr())

        probe = subprocess.run(["runuser", "-u", PROBE_USER, "--", system_python(), "-c", BIND_PROBE,
                                str(self.site.port)], capture_output=True, text=True, timeout=30, cwd="/")
        self.assertEqual(json.loads(probe.stdout), {"127.0.0.1": "EADDRINUSE", "::1": "EADDRINUSE"}, probe.stderr)

        for attempt in range(2):
            dom = self.dom("http://localhost:%d/storage.html" % self.site.port)
            self.assertIn("site page: kept-51c9", dom, "attempt %d" % attempt)
            self.assertNotIn("impostor", dom)
        self.assertEqual(self.site.stop(), 0)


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
