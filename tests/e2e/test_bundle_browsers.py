"""Bundles in real browsers: the sample site as a bundle in headless
Chromium and firefox-esr (its module script, style sheet and image, each a
deflated entry sent as gzip); a site with a stored video that seeks, a
thread export's velmar.ini that makes the page cross-origin isolated, and a
stored image; and what a page saves kept across two starts and across a
bundle rebuilt at the same path."""

import os
import re
import shutil
import struct
import unittest
import zlib

import firefox_driver
import media_page
import test_site_storage as storage
from test_browser import BROWSER_TIMEOUT, chromium_command
from test_bundle import BundleLauncher, bundle
from velmar_harness import required_program, source_dir

SETTINGS = "[Headers]\nCross-Origin-Opener-Policy=same-origin\nCross-Origin-Embedder-Policy=require-corp\n"
# One page notes what the bundle gave it on its body: its module script
# ran, the page is cross-origin isolated, the stored image loaded, and the
# video's seek (media_page's notes).
CHECK_SCRIPT = """document.body.dataset.script = 'ran';
document.body.dataset.isolated = String(self.crossOriginIsolated);
const picture = new Image();
picture.onload = () => { document.body.dataset.picture = picture.naturalWidth + 'x' + picture.naturalHeight; };
picture.onerror = () => { document.body.dataset.picture = 'missing'; };
picture.src = 'img/dot.png';
"""


def png(width, height, rgb):
    """A PNG of one colour, stored in a bundle as images are."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


DOT_PNG = png(2, 3, (200, 40, 40))


def media_site(launcher):
    """The files of the media and isolation check, beside the launcher's content."""
    content = launcher.content
    media_page.make_clip(os.path.join(content, "clip.webm"))
    page = media_page.PAGE.replace("</script>", "</script><script type=\"module\" src=\"check.js\"></script>", 1)
    files = {"seek.html": page, "check.js": CHECK_SCRIPT, "img/dot.png": DOT_PNG, "velmar.ini": SETTINGS}
    for rel, data in files.items():
        path = os.path.join(content, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    launcher.bundle_log = bundle(content, launcher.root)


def sample_bundle():
    launcher = BundleLauncher({})
    shutil.copytree(os.path.join(source_dir(), "sample"), launcher.content, dirs_exist_ok=True)
    return launcher


def assert_media_notes(case, notes):
    case.assertNotIn("error", notes, notes)
    case.assertEqual(float(notes.get("duration", "nan")), media_page.DURATION, notes)
    case.assertAlmostEqual(float(notes.get("position", "nan")), media_page.SEEK_TO, delta=0.5, msg=notes)
    case.assertEqual(notes.get("script"), "ran", notes)
    case.assertEqual(notes.get("isolated"), "true", notes)
    case.assertEqual(notes.get("picture"), "2x3", notes)


class ChromiumBundle(unittest.TestCase):
    def setUp(self):
        required_program("chromium")
        required_program("ffmpeg")

    def run_page(self, launcher, *args, budget=30000):
        command = chromium_command(launcher.wrapper, os.path.join(launcher.base, "profile"))
        launcher.start(*args, browser=command + " --virtual-time-budget=%d" % budget)
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())
        dom = launcher.browser_log()
        body = re.search(r"<body([^>]*)>", dom)
        self.assertIsNotNone(body, "no page printed; got %r" % dom[:2000])
        return dom, dict(re.findall(r'data-([a-z]+)="([^"]*)"', body.group(1)))

    def test_sample_site_runs_from_its_bundle(self):
        launcher = sample_bundle()
        self.addCleanup(launcher.close)
        bundle(launcher.content, launcher.root)
        dom, notes = self.run_page(launcher, budget=5000)
        self.assertEqual((notes.get("script"), notes.get("image"), notes.get("style")), ("ran", "loaded", "applied"))
        self.assertIn("Module script ran", dom)

    def test_video_seeks_and_the_page_is_cross_origin_isolated(self):
        launcher = BundleLauncher({})
        self.addCleanup(launcher.close)
        media_site(launcher)
        _, notes = self.run_page(launcher, "seek.html")
        assert_media_notes(self, notes)


class FirefoxBundle(unittest.TestCase):
    def setUp(self):
        required_program("firefox-esr", firefox_driver.program())
        required_program("ffmpeg")

    def test_sample_site_video_and_isolation(self):
        launcher = sample_bundle()
        self.addCleanup(launcher.close)
        media_site(launcher)
        firefox = firefox_driver.open_through(launcher, "seek.html", BROWSER_TIMEOUT)
        try:
            notes = firefox.wait_for("return document.body.dataset.done === 'yes' && "
                                     "document.body.dataset.picture && Object.assign({}, document.body.dataset)",
                                     timeout=BROWSER_TIMEOUT)
            firefox.navigate(launcher.url("/index.html"))
            sample = firefox.wait_for("return document.body.dataset.style && Object.assign({}, document.body.dataset)",
                                      timeout=BROWSER_TIMEOUT)
        finally:
            firefox.quit()
        assert_media_notes(self, notes)
        self.assertEqual((sample.get("script"), sample.get("image"), sample.get("style")), ("ran", "loaded", "applied"))
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())


class BundledStorage:
    """The storage tests' two starts, with the site's pages in a bundle that
    is rebuilt, at the same path, between the starts."""

    def setUp(self):
        super().setUp()
        content = os.path.join(self.launcher.base, "content")
        os.mkdir(content)
        for name in os.listdir(self.launcher.root):
            if name != "velmar":
                shutil.move(os.path.join(self.launcher.root, name), content)
        os.remove(self.launcher.executable)
        self.content = content
        bundle(content, self.launcher.root)

    def two_starts(self):
        pid = self.start("store.html")
        first_port = self.launcher.port
        self.assertEqual(self.reports.wait(1), ["stored"])
        self.end_browser(pid)
        # A new version of the content, bundled again over the old one.
        with open(os.path.join(self.content, "version.txt"), "w") as f:
            f.write("2")
        before = os.stat(self.launcher.executable)
        bundle(self.content, self.launcher.root)
        self.assertNotEqual(os.stat(self.launcher.executable).st_size, before.st_size)
        pid = self.start("read.html")
        second_port = self.launcher.port
        read = self.reports.wait(2)[1]
        self.end_browser(pid)
        return read, first_port, second_port


class ChromiumKeepsTheBundlesData(BundledStorage, storage.SiteStorageCase):
    program = "chromium"
    browser_script = storage.ChromiumKeepsTheSite.browser_script

    def setUp(self):
        self.chromium = required_program("chromium")
        super().setUp()

    test_saved_data_and_port_survive_a_rebuilt_bundle = storage.ChromiumKeepsTheSite.test_saved_data_and_port_survive_the_next_start


class FirefoxKeepsTheBundlesData(BundledStorage, storage.SiteStorageCase):
    program = "firefox-esr"
    browser_script = storage.FirefoxKeepsTheSite.browser_script

    def setUp(self):
        self.firefox = required_program("firefox-esr")
        super().setUp()

    test_saved_data_and_port_survive_a_rebuilt_bundle = storage.FirefoxKeepsTheSite.test_saved_data_and_port_survive_the_next_start


if __name__ == "__main__":
    unittest.main(verbosity=2)
