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


# A browser that writes what a real one writes when it cannot start, and fails.
FAILING_BROWSER = tbi.SHELL_START + """{record}printf '%s' '{output}' >&2
exit {status}
"""

SEARCH_ORDER = ("$BROWSER, the desktop's default, x-www-browser, chromium, google-chrome, google-chrome-stable, "
                "microsoft-edge, brave-browser, vivaldi, firefox, firefox-esr, xdg-open")


class StartUpFailures(tbi.FoundBrowserCase):
    """Each failure a newcomer may meet at start, as the exact lines on stderr
    and the exit status."""

    def run_found(self, **env):
        self.launcher.add_file("index.html", "<p>hello</p>")
        self.launcher.start(registry="", env=self.env(**env), wait_for_browser=False)
        return self.launcher.wait_exit(timeout=30)

    def test_browsers_that_end_at_once_are_told_with_their_reason_and_log(self):
        root = ("[31:31:0104/150203.1:ERROR:zygote_host_impl_linux.cc(127)] Running as root without --no-sandbox "
                "is not supported. See https://crbug.com/638180.\n")
        cases = [
            ("chromium", root, 1, ": Running as root without --no-sandbox is not supported"),
            ("chromium", "[9:9:0104/1.2:ERROR:ozone_platform_x11.cc(250)] Missing X server or $DISPLAY\n"
             "[9:9:0104/1.3:ERROR:env.cc(257)] The platform failed to initialize.  Exiting.\n", 1,
             ": Missing X server or $DISPLAY"),
            ("firefox", "Error: no DISPLAY environment variable specified\n", 1,
             ": Error: no DISPLAY environment variable specified"),
            ("firefox", "starting\nsomething else went wrong\n", 3, ": something else went wrong"),
            ("chromium", "", 2, ""),
        ]
        for program, output, status, reason in cases:
            with self.subTest(output):
                self.fresh()
                self.add_program(program, FAILING_BROWSER.format(record=self.record(), output=output,
                                                                 status=status))
                self.assertEqual(self.run_found(), 1)
                self.assertEqual(self.launcher.stderr().splitlines(),
                                 ["velmar: the browser ended at once (%s, exit status %d%s; see %s)"
                                  % (program, status, reason, self.launcher.browser_log_path())])

    def test_no_browser_says_where_it_looked(self):
        self.assertEqual(self.run_found(BROWSER="no-such-browser"), 1)
        self.assertEqual(self.launcher.stderr().splitlines(),
                         ["velmar: no web browser found (looked for %s); install one or name it in BROWSER"
                          % SEARCH_ORDER])

    def test_browser_variable_naming_a_missing_program_is_told_and_the_next_one_runs(self):
        self.add_program("chromium", tbi.SHELL_START + self.record() + "exit 0\n")
        self.assertEqual(self.run_found(BROWSER="no-such-browser:/opt/none/browser --flag"), 0)
        self.assertEqual(self.launcher.stderr().splitlines(),
                         ["velmar: BROWSER names no-such-browser, which is not installed; using chromium",
                          "velmar: BROWSER names /opt/none/browser, which is not installed; using chromium"])
        self.assertEqual(self.launcher.browser_starts(), 1)

    def test_a_folder_without_a_default_document_is_told_and_the_browser_still_opens(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_dir("docs")
        launcher.start()
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr().splitlines(),
                         ["velmar: %s has no index.html, index.htm, default.html or default.htm; "
                          "the browser will show 403 for it" % launcher.root])
        # Not with a start page: the user named what opens.
        launcher.start("docs/")
        self.assertEqual(launcher.stop(), 0)
        self.assertEqual(launcher.stderr(), "")

    def test_a_data_home_named_outside_ascii_without_a_utf8_locale_is_told(self):
        self.launcher.add_file("index.html", "<p>hello</p>")
        self.launcher.data_home = os.path.join(self.launcher.base, "données")
        for locale, told in [({}, True), ({"LANG": "C.UTF-8"}, False), ({"LC_ALL": "de_DE.utf8", "LANG": "C"}, False),
                             ({"LC_ALL": "C", "LANG": "C.UTF-8"}, True)]:
            with self.subTest(locale):
                self.launcher.start(env=dict(PATH="/usr/bin:/bin", HOME=self.home, **locale), bare=True)
                self.assertEqual(self.launcher.stop(), 0)
                [site] = os.listdir(os.path.join(self.launcher.data_home, "velmar", "sites"))
                folder = os.path.join(self.launcher.data_home, "velmar", "sites", site)
                line = ("velmar: this site's saved data is kept in %s, whose name a browser may not open without a "
                        "UTF-8 locale; start velmar with LANG=C.UTF-8 to keep that data" % folder)
                self.assertEqual(self.launcher.stderr().splitlines(), [line] if told else [])

    def test_a_dialog_that_cannot_open_the_display_leaves_the_line_alone(self):
        # As xmessage does where DISPLAY names no server.
        self.add_program("xmessage", tbi.SHELL_START + 'echo "Error: Can\'t open display: :55" >&2\n'
                         "echo 'on stdout too'\nexit 1\n")
        self.assertEqual(self.run_found(DISPLAY=":55"), 1)
        self.assertEqual(self.launcher.stderr().splitlines(),
                         ["velmar: no web browser found (looked for %s); install one or name it in BROWSER"
                          % SEARCH_ORDER])
        self.assertEqual(self.launcher.stdout(), "")


if __name__ == "__main__":
    unittest.main()
