"""What a newcomer is told at start: the usage and version on request, and
one line with what went wrong and what to do for each start-up failure."""

import os
import unittest

import test_browser_instance as tbi
from velmar_harness import Launcher


class UsageAndVersion(unittest.TestCase):
    def test_asked_for_text_is_printed_with_status_0_and_no_browser(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        sites = os.path.join(launcher.data_home, "velmar", "sites")
        for args, expected in [(["--help"], "Usage: velmar [START-PAGE]"), (["-h"], "Usage: velmar [START-PAGE]"),
                               (["--version"], "Velmar 1.0")]:
            with self.subTest(args):
                launcher.start(*args, wait_for_browser=False)
                self.assertEqual(launcher.wait_exit(), 0)
                out = launcher.stdout()
                self.assertTrue(out.startswith(expected + "\n"), out)
                self.assertEqual(launcher.stderr(), "")
                self.assertEqual(launcher.browser_starts(), 0)
                if args != ["--version"]:
                    for word in ("velmar.ini", "BROWSER", "VELMAR_REGISTRY", sites):
                        self.assertIn(word, out)
        # Asked for nothing else: no state folder is made either.
        self.assertFalse(os.path.exists(sites))

    def test_the_words_with_anything_beside_them_are_a_start_page(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        argv = launcher.start("--help", "x").browser_argv
        self.assertTrue(argv[-2].endswith("/--help") and argv[-1] == "x", argv)
        self.assertEqual(launcher.stop(), 0)


if __name__ == "__main__":
    unittest.main()
