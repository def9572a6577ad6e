"""The launcher as a whole: its start URL, its listening socket, its life
alongside the browser, its start-up messages and one request per connection."""

import errno
import os
import socket
import subprocess
import time
import unittest

from velmar_harness import (BROWSER_KEY, FETCHING_BROWSER, Launcher, Response, browser_section,
                            delete_key_section, unavailable, write_program)


def listening_entries(port):
    """(file, local address hex) of every listening socket on `port` in /proc/net."""
    found = []
    for name in ("tcp", "tcp6"):
        try:
            with open("/proc/net/" + name) as f:
                lines = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()
            address, port_hex = fields[1].split(":")
            if int(port_hex, 16) == port and fields[3] == "0A":
                found.append((name, address))
    return found


class LauncherTestCase(unittest.TestCase):
    def launcher(self):
        """A launcher in a folder with a default document, so that only the
        lines a test is about are on stderr."""
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", "<p>site</p>")
        return launcher


class StartUrl(LauncherTestCase):
    def test_browser_gets_start_url_with_command_line_text(self):
        # The browser's argv after the text of the launcher's own arguments.
        cases = [
            ([], ["http://localhost:{port}/"]),
            (["docs/intro.html"], ["http://localhost:{port}/docs/intro.html"]),
            (["my page.html"], ["http://localhost:{port}/my page.html"]),
            (["a.html", "b"], ["http://localhost:{port}/a.html", "b"]),
            (['say"hi.html'], ['http://localhost:{port}/say"hi.html']),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                launcher = self.launcher().start(*args)
                self.assertIsNotNone(launcher.port, launcher.browser_argv)
                self.assertTrue(0 < launcher.port < 65536)
                self.assertEqual(launcher.browser_argv,
                                 [e.format(port=launcher.port) for e in expected])
                self.assertEqual(launcher.stop(), 0)
                self.assertEqual(launcher.browser_starts(), 1)

    def test_serves_the_folder_of_its_executable_not_the_working_folder(self):
        launcher = self.launcher()
        launcher.add_file("where.txt", "content folder")
        elsewhere = os.path.join(launcher.base, "elsewhere")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "where.txt"), "w") as f:
            f.write("working folder")
        launcher.start(cwd=elsewhere)
        response = launcher.get("/where.txt")
        self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(response.body, b"content folder")


class ListeningSocket(LauncherTestCase):
    def test_bound_to_both_loopback_addresses_only_with_backlog_5(self):
        launcher = self.launcher().start()
        port = launcher.port
        self.assertEqual(sorted(listening_entries(port)),
                         [("tcp", "0100007F"), ("tcp6", "00000000000000000000000001000000")])

        # Other addresses reach the same machine; a socket bound to every
        # address would accept there too.
        for address, family in (("127.0.0.2", socket.AF_INET), ("::ffff:127.0.0.2", socket.AF_INET6)):
            with self.subTest(address=address):
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.settimeout(5)
                    result = s.connect_ex((address, port))
                self.assertIn(result, (errno.ECONNREFUSED, errno.EADDRNOTAVAIL,
                                       errno.ENETUNREACH), os.strerror(result))
        # Both are the launcher's, with the same answers.
        answers = [Response(launcher.request(b"GET /nothing HTTP/1.1\r\nHost: evil.example\r\n\r\n",
                                             address=address)).status for address in ("127.0.0.1", "::1")]
        self.assertEqual(answers, [400, 400])

        ss = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], capture_output=True,
                            text=True, timeout=10)
        if ss.returncode == 0:
            # Listening sockets show their backlog as Send-Q.
            rows = sorted(line.split()[:5] for line in ss.stdout.splitlines())
            self.assertEqual(rows, [["LISTEN", "0", "5", "127.0.0.1:%d" % port, "0.0.0.0:*"],
                                    ["LISTEN", "0", "5", "[::1]:%d" % port, "[::]:*"]], ss.stdout)
        self.assertEqual(launcher.stop(), 0)

    def test_a_host_without_ipv6_is_served_on_127_0_0_1_alone(self):
        if os.geteuid() != 0:
            unavailable("a network namespace without IPv6 needs root")
        launcher = self.launcher()
        launcher.add_file("index.html", b"<p>served without IPv6</p>")
        browser = write_program(os.path.join(launcher.base, "fetching-browser"), FETCHING_BROWSER)
        # The launcher and its browser in a network of their own, whose
        # loopback has no ::1.
        no_ipv6 = ["unshare", "-n", "sh", "-c",
                   "ip link set lo up && echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6 && exec \"$0\" \"$@\""]
        launcher.start(browser="%s %s %s" % (launcher.wrapper, browser, launcher.state), wrapper=no_ipv6)
        fetched = os.path.join(launcher.state, "fetched")
        deadline = time.monotonic() + 20
        while not os.path.exists(fetched):
            self.assertLess(time.monotonic(), deadline, "the browser fetched nothing: %s" % launcher.stderr())
            time.sleep(0.02)
        with open(fetched, "rb") as f:
            self.assertEqual(f.read(), b"<p>served without IPv6</p>")
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr(), "")

    def test_browser_inherits_no_socket(self):
        launcher = self.launcher().start()
        pid = launcher.browser_pid()
        fd_dir = "/proc/%d/fd" % pid
        leaked = []
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith(("socket:", "anon_inode:")):
                leaked.append((fd, target))
        self.assertEqual(leaked, [])

    def test_two_instances_side_by_side(self):
        first, second = self.launcher(), self.launcher()
        first.add_file("who.txt", "first")
        second.add_file("who.txt", "second")
        first.start()
        second.start()
        self.assertNotEqual(first.port, second.port)
        self.assertEqual(first.get("/who.txt").body, b"first")
        self.assertEqual(second.get("/who.txt").body, b"second")
        self.assertEqual(second.stop(), 0)
        self.assertTrue(first.running())
        self.assertEqual(first.get("/who.txt").body, b"first")
        self.assertEqual(first.stop(), 0)


class LifeWithTheBrowser(LauncherTestCase):
    def test_runs_while_the_browser_runs_and_quits_with_it(self):
        launcher = self.launcher()
        launcher.add_file("index.html", "<p>hi</p>")
        launcher.start()
        time.sleep(1.0)
        self.assertTrue(launcher.running(), "launcher quit while the browser was open")
        self.assertEqual(launcher.get("/index.html").status, 200)
        launcher.release_browser()
        self.assertEqual(launcher.wait_exit(timeout=5), 0)
        with socket.socket() as s:
            s.settimeout(5)
            self.assertNotEqual(s.connect_ex(("127.0.0.1", launcher.port)), 0)

    def test_browser_that_ends_at_once_ends_the_launcher(self):
        launcher = self.launcher()
        launcher.start(browser="true", wait_for_browser=False)
        self.assertEqual(launcher.wait_exit(timeout=5), 0)
        self.assertEqual(launcher.stderr(), "")


class StartupMessages(LauncherTestCase):
    def test_missing_or_unstartable_browser(self):
        cases = [
            ("no browser key", delete_key_section(BROWSER_KEY),
             "velmar: Couldn't find IEXPLORE.EXE!"),
            ("key without default value",
             delete_key_section(BROWSER_KEY) + "[%s]\n" % BROWSER_KEY,
             "velmar: Couldn't find IEXPLORE.EXE!"),
            ("browser that does not exist", browser_section("/nonexistent/velmar-browser"),
             "velmar: Couldn't start IEXPLORE.EXE!"),
        ]
        for name, registry, message in cases:
            with self.subTest(name):
                launcher = self.launcher()
                launcher.start(registry=registry, wait_for_browser=False)
                self.assertEqual(launcher.wait_exit(timeout=10), 1)
                self.assertEqual(launcher.stderr().splitlines(), [message])

    def test_a_failed_listen_opens_no_browser(self):
        sandbox = os.environ["VELMAR_SANDBOX"]
        if subprocess.run([sandbox, "--refuse-listen", "true"]).returncode == 77:
            self.skipTest("no seccomp filter here")
        launcher = self.launcher()
        launcher.start(wrapper=(sandbox, "--refuse-listen"), wait_for_browser=False)
        self.assertEqual(launcher.wait_exit(timeout=10), 1)
        self.assertEqual(launcher.stderr().splitlines(), ["velmar: Socket couldn't be initialized!"])
        self.assertEqual(launcher.browser_starts(), 0)

    def test_malformed_registry_line_is_reported_and_skipped(self):
        launcher = self.launcher()
        # The file's third line (after the header and a blank line) is malformed.
        launcher.start(registry="this is not a registry line\n"
                       + browser_section(launcher.fake_browser))
        self.assertEqual(launcher.stop(), 0)
        lines = launcher.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(launcher.registry_path, lines[0])
        self.assertRegex(lines[0].replace(launcher.registry_path, ""), r"\b3\b")


class PrivateState(LauncherTestCase):
    def test_the_state_is_made_private_at_every_start(self):
        launcher = self.launcher()
        launcher.start()
        self.assertEqual(launcher.stop(), 0)
        own = os.path.join(launcher.data_home, "velmar")
        sites = os.path.join(own, "sites")
        [name] = os.listdir(sites)
        folder = os.path.join(sites, name)
        for path in (own, sites, folder):
            os.chmod(path, 0o755)  # as a backup's restore or a sync tool leaves it
        launcher.start()
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr(), "")
        for path in (own, sites, folder):
            self.assertEqual(os.stat(path).st_mode & 0o7777, 0o700, path)

        if os.geteuid() != 0:
            self.skipTest("giving the state folder to another user takes root")
        os.chown(folder, 65534, 65534)
        launcher.start()
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr().splitlines(),
                         ["velmar: cannot keep this site's saved data (%s: Operation not permitted); "
                          "this run uses a temporary profile" % folder])


class OneRequestPerConnection(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = Launcher()
        cls.shared.add_file("a.txt", "first file")
        cls.shared.add_file("b.txt", "second file")
        cls.large = os.urandom(300000)
        cls.shared.add_file("large.bin", cls.large)
        cls.shared.start()

    @classmethod
    def tearDownClass(cls):
        cls.shared.close()

    def test_second_request_on_a_connection_is_never_answered(self):
        launcher = self.shared
        raw = launcher.request(b"GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\n")
        self.assertEqual(raw.count(b"HTTP/1.1 "), 1, raw)
        response = Response(raw)
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, b"first file")
        self.assertEqual(response.header("Connection"), "close")

    def test_bytes_beyond_the_request_do_not_reset_the_response(self):
        # The client sent more than its request and reads slowly: a socket closed
        # with those bytes unread is reset, and the unsent rest of the response is lost.
        launcher = self.shared
        extra = b"GET /b.txt HTTP/1.1\r\nX-Filler: " + b"x" * 60000 + b"\r\n\r\n"
        for request in (b"GET /large.bin HTTP/1.1\r\n\r\n" + extra,
                        b"POST /large.bin HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1" + extra):
            with self.subTest(request[:4]):
                raw = launcher.request(request, pause=0.5, receive_buffer=4096)
                response = Response(raw)
                self.assertEqual(response.status, 200)
                self.assertTrue(response.body == self.large,
                                "body has %d of %d bytes" % (len(response.body), len(self.large)))

    def test_connection_closes_after_each_response_and_server_goes_on(self):
        launcher = self.shared
        for _ in range(20):
            self.assertEqual(launcher.get("/b.txt").body, b"second file")
        self.assertTrue(launcher.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
