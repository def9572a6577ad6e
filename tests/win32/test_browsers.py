#!/usr/bin/env python3
"""The browsers velmar.exe runs on Windows: a dedicated Edge instance where
App Paths registers msedge.exe, otherwise IE, whose hand-over of the page to
another process keeps the launcher serving, and App Paths values that name
their program through %SystemRoot%."""
import os
import shutil
import subprocess
import time
import unittest

import winharness as h

HANDOVERBROWSER_EXE = os.environ.get("HANDOVERBROWSER_EXE", "")
INDEX = b"<h1>the content</h1>"


def windows_folder():
    """The Linux path of the session's %SystemRoot% (C:\\windows)."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows")


class Browsers(unittest.TestCase):
    def test_ie_that_hands_the_page_to_another_process_and_ends(self):
        # The stand-in ends at once; its child asks for the start URL 2 s
        # later, follows the redirect, asks again 3 s later and ends 4 s
        # after that. Its pauses are longer than the idle time: the launcher
        # follows the child's process and quits once that has ended.
        times = {"VELMAR_IDLE_MS": "2000", "VELMAR_UNUSED_MS": "600000"}
        with h.Launcher({"index.html": INDEX}, times=times) as launcher:
            ie = os.path.join(launcher.browser_dir, "iexplore.exe")
            shutil.copy(HANDOVERBROWSER_EXE, ie)
            h.import_registry({h.BROWSER_KEY: {"@": h.windows_path(ie)}})
            launcher.start()
            line = launcher.wait_for_browser()
            # Its version resource says IE 11: a process of its own, not
            # merged into a running IE.
            self.assertEqual(line, f"{h.windows_path(ie)} -noframemerging http://localhost:{launcher.port}/")
            record = os.path.join(launcher.browser_dir, "child.txt")

            def answers():
                try:
                    with open(record, encoding="latin-1") as f:
                        return f.read().splitlines()
                except FileNotFoundError:
                    return []
            deadline = time.monotonic() + 40
            while "done" not in answers() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(answers(), ["HTTP/1.1 302 Redirection|0", f"HTTP/1.1 200 OK|{len(INDEX)}",
                                         f"HTTP/1.1 200 OK|{len(INDEX)}", "done"])
            # 3 s after the last answer, longer than the idle time, the
            # child still runs and so does the launcher; it quits soon after.
            self.assertTrue(launcher.running(), "quit under the child's open page")
            self.assertEqual(launcher.wait_exit(timeout=8), 0)

    def test_what_a_browser_handed_over_to_outlives_the_launcher(self):
        # The launcher ended as Task Manager ends it while the child shows
        # the page: the child is the user's browser now, and goes on.
        times = {"VELMAR_IDLE_MS": "2000", "VELMAR_UNUSED_MS": "600000"}
        with h.Launcher({"index.html": INDEX}, times=times) as launcher:
            ie = os.path.join(launcher.browser_dir, "iexplore.exe")
            shutil.copy(HANDOVERBROWSER_EXE, ie)
            h.import_registry({h.BROWSER_KEY: {"@": h.windows_path(ie)}})
            launcher.start()
            launcher.wait_for_browser()
            record = os.path.join(launcher.browser_dir, "child.txt")
            deadline = time.monotonic() + 20
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.1)
            h.run_wine("taskkill", "/f", "/im", "velmar.exe")
            launcher.process.wait(timeout=h.EXIT_TIMEOUT)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                with open(record, encoding="latin-1") as f:
                    if "done" in f.read().splitlines():
                        break
                time.sleep(0.1)
            with open(record, encoding="latin-1") as f:
                self.assertIn("done", f.read().splitlines())

    def test_edge_runs_as_an_instance_of_its_own_on_the_sites_profile(self):
        # A browser that runs longer than the hand-over time is taken at its
        # word; the hand-over's own times would outlast the exit timeout.
        # The launcher itself was started under a compatibility layer, as a
        # shell or tool may set one: Edge gets neither the layer nor reason to
        # relaunch itself without it.
        times = {"VELMAR_QUICK_EXIT_MS": "500", "VELMAR_IDLE_MS": "60000", "VELMAR_UNUSED_MS": "60000",
                 "__COMPAT_LAYER": "RunAsInvoker"}
        with h.Launcher({"index.html": INDEX}, browser=None, edge=True, times=times) as launcher:
            launcher.start()
            line = launcher.wait_for_browser()
            sites = os.path.join(launcher.local_app_data, "Velmar", "Sites")
            [site] = os.listdir(sites)
            profile = os.path.join(sites, site, "profile-chromium")
            self.assertTrue(os.path.isdir(profile))
            self.assertEqual(line, f"{launcher.browser_exe} --edge-skip-compat-layer-relaunch "
                                   f"--user-data-dir={h.windows_path(profile)} --no-first-run "
                                   f"--no-default-browser-check --disable-sync --new-window "
                                   f"http://localhost:{launcher.port}/")
            with open(os.path.join(launcher.browser_dir, "compatlayer.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "(unset)")
            self.assertEqual(launcher.request("/index.html")[2], INDEX)
            time.sleep(1.0)
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)

    def test_a_reg_expand_sz_value_naming_systemroot_starts_the_browser(self):
        folder = os.path.join(windows_folder(), f"velmar browser {os.getpid()}")
        os.makedirs(folder)
        try:
            with h.Launcher() as launcher:
                shutil.copy(h.FAKEBROWSER_EXE, os.path.join(folder, "fakebrowser.exe"))
                value = f"%SystemRoot%\\velmar browser {os.getpid()}\\fakebrowser.exe"
                h.run_wine("reg", "add", h.BROWSER_KEY.replace("HKEY_LOCAL_MACHINE", "HKLM"), "/ve", "/t",
                           "REG_EXPAND_SZ", "/d", value, "/f")
                launcher.browser_dir = folder
                launcher.start()
                line = launcher.wait_for_browser()
                # Expanded, and in quotes for the blank in its folder's name.
                program = f"C:\\windows\\velmar browser {os.getpid()}\\fakebrowser.exe"
                self.assertEqual(line.lower(), f'"{program}" http://localhost:{launcher.port}/'.lower())
                launcher.release_browser()
                self.assertEqual(launcher.wait_exit(), 0)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    h.check_environment()
    if not HANDOVERBROWSER_EXE:
        raise SystemExit("not set: HANDOVERBROWSER_EXE (run through CTest in the Windows build)")
    unittest.main()
