"""The launcher with a real browser: headless Chromium, named in the registry
file, opens the sample site, runs its module script and prints the page."""

import os
import re
import shutil
import unittest

from velmar_harness import Launcher, required_program, source_dir

CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--dump-dom"]
BROWSER_TIMEOUT = 120


def chromium_command(wrapper, profile):
    parts = [wrapper, "chromium", *CHROMIUM_FLAGS]
    if os.geteuid() == 0:
        parts.append("--no-sandbox")
    parts.append("--user-data-dir=" + profile)
    return " ".join(parts)


class HeadlessChromium(unittest.TestCase):
    def setUp(self):
        required_program("chromium")

    def run_sample(self, *args):
        """Runs the launcher on a copy of the sample site until Chromium has printed the page."""
        launcher = Launcher()
        self.addCleanup(launcher.close)
        shutil.copytree(os.path.join(source_dir(), "sample"), launcher.root,
                        ignore=shutil.ignore_patterns("velmar"), dirs_exist_ok=True)
        profile = os.path.join(launcher.base, "profile")
        launcher.start(*args, browser=chromium_command(launcher.wrapper, profile))
        status = launcher.wait_exit(timeout=BROWSER_TIMEOUT)
        self.assertEqual(status, 0, launcher.stderr())
        return launcher.browser_log()

    def test_sample_page_loads_its_stylesheet_image_and_module_script(self):
        dom = self.run_sample()
        body = re.search(r"<body[^>]*>", dom)
        self.assertIsNotNone(body, "no page printed; got %r" % dom[:2000])
        self.assertIn('data-script="ran"', body.group(0))
        self.assertIn('data-image="loaded"', body.group(0))
        self.assertIn('data-style="applied"', body.group(0))
        self.assertIn("Module script ran", dom)

    def test_start_page_argument_opens_that_page(self):
        dom = self.run_sample("docs/intro.html")
        self.assertIn("<h1>Introduction</h1>", dom)


if __name__ == "__main__":
    unittest.main(verbosity=2)
