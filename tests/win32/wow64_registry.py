#!/usr/bin/env python3
"""velmar.exe, a 32-bit program, on 64-bit Windows: it finds a browser that
App Paths registers in the 64-bit registry view alone, and reads that view
before the 32-bit one (Wow6432Node).

Runs in a 64-bit Wine prefix of its own (the WINEPREFIX the environment
names), made afresh and removed at the end. Wine makes the 32-bit view's App
Paths a link to the 64-bit one, as one key; the link is removed first, so
that the two views differ as they do on Windows where App Paths is
redirected."""
import os
import shutil
import subprocess
import unittest

import winharness as h

PREFIX = os.environ.get("WINEPREFIX", "")
UNIT_TESTS_EXE = os.environ.get("UNIT_TESTS_EXE", "")
APP_PATHS_32 = r"SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\App Paths"
PROBE_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\velmar-wow64-probe.exe"


def wine(*args, timeout=120):
    return subprocess.run([h.WINE, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout,
                          check=False)


def make_prefix():
    """A fresh 64-bit prefix with the null graphics driver; the reason when
    none can be made, else None."""
    shutil.rmtree(PREFIX, ignore_errors=True)
    boot = subprocess.run(["wineboot", "-i"], env=dict(os.environ, WINEARCH="win64"), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=300, check=False)
    if boot.returncode != 0 or not os.path.isdir(os.path.join(PREFIX, "drive_c", "windows", "syswow64")):
        return "this Wine cannot make a 64-bit prefix (is wine64 installed?)"
    wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
    # The desktop of the boot did not know the driver yet; the next program
    # starts it again.
    subprocess.run(["wineserver", "-w"], timeout=120, check=False)
    wine(h.WINPROBE_EXE, "unlink-key", APP_PATHS_32)
    # The views must differ now: a key made in the 32-bit view alone.
    wine("reg", "add", PROBE_KEY, "/ve", "/d", "32", "/f", "/reg:32")
    shared = wine("reg", "query", PROBE_KEY, "/reg:64").returncode == 0
    wine("reg", "delete", PROBE_KEY, "/f", "/reg:32")
    return "App Paths is one key in both registry views of this Wine" if shared else None


def end_prefix():
    # Only this prefix's server, which this script started.
    subprocess.run(["wineserver", "-k"], timeout=60, check=False)
    subprocess.run(["wineserver", "-w"], timeout=60, check=False)
    shutil.rmtree(PREFIX, ignore_errors=True)


class Wow64Registry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = make_prefix()
        if reason:
            end_prefix()
            raise unittest.SkipTest(reason)

    @classmethod
    def tearDownClass(cls):
        end_prefix()

    def test_the_app_paths_reader_takes_the_64_bit_view_first(self):
        result = wine(UNIT_TESTS_EXE, "--gtest_filter=AppPaths.*", timeout=120)
        out = result.stdout.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, out)
        self.assertIn("[       OK ] AppPaths.The64BitViewFirstThenThe32BitView", out)

    def test_edge_registered_in_the_64_bit_view_alone_is_found(self):
        edge = h.EDGE_KEY.replace("HKEY_LOCAL_MACHINE", "HKLM")
        with h.Launcher({"index.html": b"x"}, browser=None, edge=True) as launcher:
            # reg import wrote the 32-bit view here: the entry moves to the 64-bit one.
            wine("reg", "delete", edge, "/f", "/reg:32")
            wine("reg", "add", edge, "/ve", "/d", launcher.browser_exe, "/f", "/reg:64")
            self.assertNotEqual(wine("reg", "query", edge, "/reg:32").returncode, 0)
            launcher.start()
            line = launcher.wait_for_browser()
            self.assertTrue(line.startswith(f"{launcher.browser_exe} --edge-skip-compat-layer-relaunch --user-data-dir="),
                            line)
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    h.check_environment()
    if not UNIT_TESTS_EXE:
        raise SystemExit("not set: UNIT_TESTS_EXE (run through CTest in the Windows build)")
    unittest.main()
