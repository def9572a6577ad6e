"""velmar.ini's [Window]: App=yes starts a Chromium-family browser with
--app=URL in place of the URL, Width= and Height= with --window-size; Firefox
opens as it always does. With a fake browser the arguments; with a real
Chromium under Xvfb, a window without an address bar (a screenshot) whose
closing ends the launcher."""

import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import time
import unittest
import zlib

from velmar_harness import Launcher, required_program
from velmar_testkit import fake_browser_script, write_program

SHELL_START = "#!/bin/sh\nPATH=/usr/bin:/bin\nexport PATH\n"


def port_of(argv):
    return int(re.search(r"http://localhost:(\d+)/", argv[-1]).group(1))


def screenshot(display, width, height, png_path):
    """The display's top-left width x height pixels as rows of (r, g, b),
    read with libX11's XGetImage, and written to png_path as a PNG."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open display %s" % display)
    try:
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = x11.XGetImage(connection, x11.XDefaultRootWindow(connection), 0, 0, width, height,
                              all_planes, z_pixmap)
        rows = []
        for y in range(height):
            row = []
            for x in range(width):
                pixel = x11.XGetPixel(image, x, y)
                row.append(((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))
            rows.append(row)
    finally:
        x11.XCloseDisplay(connection)
    raw = b"".join(b"\0" + bytes(c for rgb in row for c in rgb) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return rows


class WindowCase(unittest.TestCase):
    def start_found(self, browser_name, settings, script=None):
        """A launcher whose browser search finds `browser_name` on a PATH of its own."""
        launcher = Launcher()
        self.addCleanup(launcher.close)
        bin_folder = os.path.join(launcher.base, "bin")
        runtime = os.path.join(launcher.base, "runtime")
        os.mkdir(bin_folder)
        os.mkdir(runtime, 0o700)
        write_program(os.path.join(bin_folder, browser_name),
                      script or SHELL_START + fake_browser_script(launcher.state).split("\n", 1)[1])
        launcher.add_file("index.html", "<title>app</title><p>app window</p>")
        launcher.add_file("velmar.ini", settings)
        env = {"PATH": bin_folder, "XDG_RUNTIME_DIR": runtime, "HOME": launcher.base}
        return launcher, env


class WindowArguments(WindowCase):
    def run_with(self, browser_name, settings, *args):
        launcher, env = self.start_found(browser_name, settings)
        launcher.start(*args, registry="", env=env)
        argv = launcher.browser_argv
        self.assertEqual(launcher.stop(), 0)
        return launcher, argv

    def test_chromium_gets_an_app_window_of_the_size_asked(self):
        launcher, argv = self.run_with("chromium", "[Window]\nApp=yes\nWidth=900\nHeight=640\n", "docs/a b.html")
        self.assertIn("--window-size=900,640", argv)
        port = port_of(argv)
        self.assertEqual(argv[-1], "--app=http://localhost:%d/docs/a b.html" % port)
        self.assertNotIn("http://localhost:%d/docs/a" % port, argv)
        self.assertIn("--no-first-run", argv)

    def test_without_app_and_with_one_size_a_normal_window(self):
        launcher, argv = self.run_with("chromium", "[Window]\nApp=no\nWidth=900\n")
        self.assertEqual(argv[-1], "http://localhost:%d/" % launcher.port)
        self.assertFalse(any(a.startswith("--window-size") or a.startswith("--app") for a in argv), argv)

    def test_firefox_opens_as_ever(self):
        launcher, argv = self.run_with("firefox", "[Window]\nApp=yes\nWidth=900\nHeight=640\n")
        self.assertEqual(argv[-1], "http://localhost:%d/" % launcher.port)
        self.assertIn("--new-instance", argv)
        self.assertFalse(any(a.startswith("--window-size") or a.startswith("--app") for a in argv), argv)

    def test_values_that_mean_nothing_are_left_out_with_a_line(self):
        launcher, argv = self.run_with("chromium", "[Window]\nApp=maybe\nWidth=wide\nHeight=99999\nTitle=x\n")
        self.assertEqual(argv[-1], "http://localhost:%d/" % launcher.port)
        lines = launcher.stderr().splitlines()
        self.assertEqual(lines, [
            "velmar: velmar.ini line 2 left out: the value is neither yes nor no",
            "velmar: velmar.ini line 3 left out: the value is not a size of 1 to 16384 pixels",
            "velmar: velmar.ini line 4 left out: the value is not a size of 1 to 16384 pixels",
            "velmar: velmar.ini line 5 left out: Title is not a window setting",
        ])


# A real Chromium in an app window on the test's own X display: the wrapper
# records its arguments, and the page closes its window after a few seconds,
# as a user would, which ends Chromium and then the launcher.
CLOSING_PAGE = """<!DOCTYPE html><title>app window</title>
<body style="margin:0;background:#1e6b3a"><h1 style="color:white">velmar app window</h1>
<script>setTimeout(() => window.close(), 6000);</script></body>
"""


class RealAppWindow(WindowCase):
    def test_a_window_without_an_address_bar_that_ends_the_launcher_when_closed(self):
        chromium = required_program("chromium")
        xvfb = required_program("Xvfb")
        display = ":%d" % (60 + os.getpid() % 200)
        server = subprocess.Popen([xvfb, display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        time.sleep(1.0)

        # As root the test needs --no-sandbox; --test-type keeps Chromium's
        # bar that warns of it away from the window's top.
        sandbox = "--no-sandbox --test-type" if os.geteuid() == 0 else ""
        launcher, env = self.start_found("chromium", "[Window]\nApp=yes\nWidth=640\nHeight=400\n")
        wrapper = SHELL_START + "state='%s'\n" % launcher.state + (
            ": > \"$state/browser-args.tmp\"\n"
            "for arg in \"$@\"; do printf '%%s\\n' \"$arg\" >> \"$state/browser-args.tmp\"; done\n"
            "mv \"$state/browser-args.tmp\" \"$state/browser-args\"\n"
            "echo $$ > \"$state/browser-pid\"\n"
            "exec '%s' %s --disable-gpu --disable-background-networking --window-position=0,0 \"$@\"\n"
            % (chromium, sandbox))
        write_program(os.path.join(launcher.base, "bin", "chromium"), wrapper)
        launcher.add_file("index.html", CLOSING_PAGE)
        self.keep_shot = os.environ.get("VELMAR_KEEP_SCREENSHOT")
        env["DISPLAY"] = display
        launcher.start(registry="", env=env)
        self.assertTrue(launcher.browser_argv[-1].startswith("--app=http://localhost:"), launcher.browser_argv)

        shot = os.path.join(launcher.base, "window.png")
        time.sleep(3.5)
        rows = screenshot(display, 700, 460, shot)
        if self.keep_shot:
            import shutil
            shutil.copy(shot, self.keep_shot)
        # The page's colour from the window's top down: no tab strip or
        # address bar of the browser's own above it (nor a title bar: bare
        # Xvfb has no window manager to draw one).
        green = (0x1E, 0x6B, 0x3A)
        for y in (2, 30, 60, 90, 390):
            self.assertEqual(rows[y][600], green, "row %d of the window is not the page (screenshot %s)" % (y, shot))
        # And the window has the size asked for.
        self.assertNotEqual(rows[200][660], green, shot)
        self.assertNotEqual(rows[430][300], green, shot)

        self.assertEqual(launcher.wait_exit(timeout=60), 0, launcher.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
