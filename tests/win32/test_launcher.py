#!/usr/bin/env python3
"""velmar.exe under Wine: start-up, the browser launch, the hidden window,
the warning boxes and the end of the program with the browser."""
import os
import socket
import time
import unittest

import winharness as h


def box_lines(lines):
    """winprobe's description of a box as {name: [values]}."""
    seen = {}
    for line in lines:
        name, _, value = line.partition("=")
        seen.setdefault(name, []).append(value)
    return seen


class StartAndQuit(unittest.TestCase):
    def test_browser_opens_the_start_url_and_the_launcher_ends_with_it(self):
        with h.Launcher({"index.html": "<h1>start</h1>"}) as launcher:
            launcher.start()
            line = launcher.wait_for_browser()
            self.assertIsNotNone(launcher.port)
            self.assertEqual(line, f"{launcher.browser_exe} http://localhost:{launcher.port}/")
            self.assertEqual(h.session_listening_ports(), [launcher.port])

            status, headers, _ = launcher.request("/")
            self.assertEqual(status, "HTTP/1.1 302 Redirection")
            self.assertEqual(headers["location"], f"http://localhost:{launcher.port}/index.html")
            status, _, body = launcher.request("/index.html")
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(body, b"<h1>start</h1>")

            # The hidden main window of class "Velmar": there, never shown.
            code, lines = h.probe("windows", "Velmar")
            self.assertEqual(code, 0)
            self.assertIn("count=1", lines)
            window = next(line for line in lines if line.startswith("window "))
            self.assertIn("visible=0", window)
            self.assertIn("owner=0", window)
            self.assertTrue(window.endswith("title="), window)

            # The launcher serves for as long as the browser runs.
            time.sleep(1.0)
            self.assertTrue(launcher.running())
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", launcher.port), timeout=2).close()
            self.assertIn("count=0", h.probe("windows", "Velmar")[1])

    def test_the_command_line_text_follows_the_url_unchanged(self):
        with h.Launcher() as launcher:
            launcher.start_exactly(f'"{launcher.exe}"  docs/intro.html "a  b" \\"x  ')
            line = launcher.wait_for_browser()
            self.assertEqual(line, f'{launcher.browser_exe} http://localhost:{launcher.port}/docs/intro.html "a  b" \\"x  ')
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)

    def test_a_browser_that_ends_at_once_hands_over_and_the_launcher_serves_on(self):
        # Without counting the answer the launcher would wait the full
        # minute that nothing asked for takes, well past the exit timeout.
        with h.Launcher({"page.html": "handed over"}, times={"VELMAR_IDLE_MS": "1000"}) as launcher:
            launcher.release_browser(status=0)
            launcher.start("page.html")
            self.assertTrue(launcher.wait_for_browser().endswith(f":{launcher.port}/page.html"))
            self.assertEqual(launcher.request("/page.html")[2], b"handed over")
            self.assertEqual(launcher.wait_exit(), 0)

    def test_the_next_start_in_the_folder_asks_for_the_same_port(self):
        # Right after a burst of requests. Their clients close first, so no
        # TIME_WAIT of the server's own holds the port (test_closing); were
        # one left, the exclusive bind of the restart would fail on it and
        # be tried again for a while (the rule's table is in
        # PortTakingTest). This Wine lets the exclusive bind through, so
        # here the test shows only that the restart keeps the port.
        with h.Launcher({"index.html": "x"}) as launcher:
            ports = []
            for _ in range(2):
                launcher.forget_browser()
                launcher.start()
                launcher.wait_for_browser()
                ports.append(launcher.port)
                for _ in range(20):
                    self.assertEqual(launcher.request("/index.html")[0], "HTTP/1.1 200 OK")
                launcher.release_browser()
                self.assertEqual(launcher.wait_exit(), 0)
            self.assertEqual(ports[0], ports[1])
            sites = os.path.join(launcher.local_app_data, "Velmar", "Sites")
            [site] = os.listdir(sites)
            with open(os.path.join(sites, site, "port")) as f:
                self.assertEqual(f.read(), "%d\n" % ports[0])

    def test_the_browser_ends_when_the_launcher_is_ended(self):
        # As Task Manager ends it: no code of the launcher's runs at its end.
        for own_job in (False, True):
            times = dict(h.SHORT_HAND_OVER, **({"FAKEBROWSER_OWN_JOB": "1"} if own_job else {}))
            with self.subTest(own_job=own_job), h.Launcher(times=times) as launcher:
                launcher.start()
                launcher.wait_for_browser()
                self.assertEqual(launcher.request("/velmar.exe", method="HEAD")[0], "HTTP/1.1 200 OK")
                with open(os.path.join(launcher.browser_dir, "pids.txt")) as f:
                    browser, parent = f.read().split()
                if own_job:
                    with open(os.path.join(launcher.browser_dir, "ownjob.txt")) as f:
                        self.assertEqual(f.read(), "joined", "a job of its own within the launcher's")
                self.assertEqual(h.probe("kill", parent)[0], 0)
                launcher.process.wait(timeout=h.EXIT_TIMEOUT)
                self.assertEqual(h.probe("alive", browser, "1000")[1], ["gone"])

    def test_two_copies_run_side_by_side(self):
        # Each copy's registry entry names its own fake browser, so each is
        # set just before its copy starts.
        with h.Launcher() as first:
            first.start()
            first.wait_for_browser()
            with h.Launcher() as second:
                second.start()
                second.wait_for_browser()
                self.assertNotEqual(first.port, second.port)
                self.assertEqual(h.session_listening_ports(), sorted([first.port, second.port]))
                self.assertIn("count=2", h.probe("windows", "Velmar")[1])
                for launcher in (first, second):
                    self.assertEqual(launcher.request("/velmar.exe", method="HEAD")[0], "HTTP/1.1 200 OK")
                first.release_browser()
                self.assertEqual(first.wait_exit(), 0)
                self.assertTrue(second.running())
                self.assertEqual(second.request("/velmar.exe", method="HEAD")[0], "HTTP/1.1 200 OK")
                second.release_browser()
                self.assertEqual(second.wait_exit(), 0)

    def test_a_program_in_a_drives_root_serves_that_drive(self):
        with h.Launcher({"index.htm": "root page", "sub/default.html": "sub page"}) as launcher:
            drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "v:")
            os.symlink(launcher.site, drive)
            try:
                launcher.start(exe="V:\\velmar.exe")
                launcher.wait_for_browser()
                _, headers, _ = launcher.request("/")
                self.assertEqual(headers["location"], f"http://localhost:{launcher.port}/index.htm")
                _, headers, _ = launcher.request("/sub")
                self.assertEqual(headers["location"], f"http://localhost:{launcher.port}/sub/default.html")
                self.assertEqual(launcher.request("/sub/default.html")[2], b"sub page")
                self.assertEqual(launcher.request("/../index.htm")[2], b"root page")
                launcher.release_browser()
                self.assertEqual(launcher.wait_exit(), 0)
            finally:
                os.unlink(drive)


class WarningBoxes(unittest.TestCase):
    def check_box(self, launcher, text):
        code, lines = h.probe("box", h.APP_NAME, "20000")
        seen = box_lines(lines)
        self.assertEqual(code, 0, lines)
        self.assertEqual(seen.get("title"), [h.APP_NAME])
        self.assertEqual(seen.get("text"), [text])
        self.assertEqual(seen.get("button"), ["OK"])
        self.assertEqual(seen.get("buttons"), ["1"])
        self.assertEqual(seen.get("icon"), ["1"])
        self.assertEqual(seen.get("visible"), ["1"])
        self.assertEqual(seen.get("owner"), ["0"])
        self.assertEqual(seen.get("pressed"), [""])
        self.assertEqual(launcher.wait_exit(), 1)

    def test_134_without_the_browsers_registry_entry(self):
        with h.Launcher({"a.txt": "served meanwhile"}, browser=None) as launcher:
            launcher.start()
            # The box waits on the worker thread; the main thread serves on.
            deadline = time.monotonic() + h.START_TIMEOUT
            ports = []
            while not ports and time.monotonic() < deadline:
                ports = h.session_listening_ports()
                time.sleep(0.1)
            self.assertEqual(len(ports), 1)
            launcher.port = ports[0]
            time.sleep(0.5)
            self.assertTrue(launcher.running())
            self.assertEqual(launcher.request("/a.txt")[2], b"served meanwhile")
            self.check_box(launcher, "Couldn't find IEXPLORE.EXE!")

    def test_version_and_usage_in_a_box_without_a_browser(self):
        for args, first_line in ((["--version"], "Velmar 1.0"), (["-h"], "Usage: velmar [START-PAGE]")):
            with self.subTest(args), h.Launcher() as launcher:
                launcher.start(*args)
                code, lines = h.probe("box", h.APP_NAME, "20000")
                seen = box_lines(lines)
                self.assertEqual(code, 0, lines)
                self.assertEqual(seen.get("title"), [h.APP_NAME])
                self.assertTrue(seen.get("text", [""])[0].startswith(first_line), seen)
                self.assertEqual(seen.get("button"), ["OK"])
                self.assertEqual(launcher.wait_exit(), 0)
                self.assertFalse(os.path.exists(os.path.join(launcher.browser_dir, "commandline.txt")))

    def test_135_when_the_browser_cannot_be_started(self):
        with h.Launcher(browser="C:\\nowhere\\missing.exe") as launcher:
            launcher.start()
            self.check_box(launcher, "Couldn't start IEXPLORE.EXE!")

    def test_138_when_the_browser_fails_at_once(self):
        with h.Launcher() as launcher:
            launcher.release_browser(status=7)
            launcher.start()
            self.check_box(launcher, "the browser ended at once (fakebrowser.exe, exit status 7)")


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
