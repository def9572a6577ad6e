"""A video in the served folder seeks in real browsers: the page waits for the
metadata, checks that the seekable range spans the whole clip, seeks near
its end and reports where it landed. Headless Chromium prints the page;
headless Firefox is driven through Marionette."""

import os
import re
import unittest

import firefox_driver
import media_page
from test_browser import BROWSER_TIMEOUT, chromium_command
from velmar_harness import Launcher, required_program

# Chromium prints the page once its virtual clock has run this long with the
# page idle, which the seek reaches well before.
VIRTUAL_TIME_BUDGET = 30000


class SeekingTestCase(unittest.TestCase):
    def setUp(self):
        required_program("ffmpeg")
        self.launcher = Launcher()
        self.addCleanup(self.launcher.close)
        media_page.make_clip(self.launcher.path("clip.webm"))
        self.launcher.add_file("seek.html", media_page.PAGE)

    def assertSeeked(self, notes):
        self.assertNotIn("error", notes, notes)
        self.assertEqual(float(notes.get("duration", "nan")), media_page.DURATION, notes)
        start, _, end = notes.get("seekable", "").partition("-")
        self.assertEqual((float(start or "nan"), float(end or "nan")), (0.0, media_page.DURATION), notes)
        self.assertAlmostEqual(float(notes.get("position", "nan")), media_page.SEEK_TO, delta=0.5, msg=notes)


class Chromium(SeekingTestCase):
    def setUp(self):
        required_program("chromium")
        super().setUp()

    def test_video_seeks_near_its_end(self):
        launcher = self.launcher
        command = chromium_command(launcher.wrapper, os.path.join(launcher.base, "profile"))
        command += " --virtual-time-budget=%d" % VIRTUAL_TIME_BUDGET
        launcher.start("seek.html", browser=command)
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())
        body = re.search(r"<body([^>]*)>", launcher.browser_log())
        self.assertIsNotNone(body, "no page printed; got %r" % launcher.browser_log()[:2000])
        notes = dict(re.findall(r'data-([a-z]+)="([^"]*)"', body.group(1)))
        self.assertEqual(notes.get("done"), "yes", notes)
        self.assertSeeked(notes)


class Firefox(SeekingTestCase):
    def setUp(self):
        required_program("firefox-esr", firefox_driver.program())
        super().setUp()

    def test_video_seeks_near_its_end(self):
        launcher = self.launcher
        firefox = firefox_driver.open_through(launcher, "seek.html", BROWSER_TIMEOUT)
        try:
            notes = firefox.wait_for("return document.body.dataset.done === 'yes' && "
                                     "Object.assign({}, document.body.dataset)", timeout=BROWSER_TIMEOUT)
        finally:
            firefox.quit()
        self.assertSeeked(notes)
        # Closing the browser ends the launcher, as the user's closing it would.
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
