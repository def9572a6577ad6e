"""velmar.ini beside the content: the headers of its [Headers] section on the
answers of files, the lines it leaves out each named on standard error, and a
launcher without the file that answers exactly as before."""

import unittest

from velmar_harness import Launcher
from velmar_testkit import SETTINGS_IN_TWO_SECTIONS, settings_in_every_encoding

ISOLATION = ("[Headers]\r\n"
             "Cross-Origin-Opener-Policy=same-origin\r\n"
             "cross-origin-embedder-policy = require-corp\r\n")


class SiteHeaders(unittest.TestCase):
    def start(self, ini=None):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", "<p>hi</p>", mtime=1_600_000_000)
        if ini is not None:
            launcher.add_file("velmar.ini", ini)
        self.launcher = launcher
        return launcher.start()

    def test_added_to_file_answers_only(self):
        launcher = self.start(ISOLATION)
        since = ("If-Modified-Since", "Sun, 13 Sep 2020 12:26:40 GMT")
        for label, path, headers, status in [
                ("whole", "/index.html", (), 200),
                ("part", "/index.html", (("Range", "bytes=0-1"),), 206),
                ("not modified", "/index.html", (since,), 304),
                ("redirect", "/", (), 302),
                ("missing", "/nothing.html", (), 404)]:
            with self.subTest(label):
                response = launcher.get(path, headers=headers)
                self.assertEqual(response.status, status)
                expected = ["same-origin"] if status in (200, 206, 304) else []
                self.assertEqual(response.values("Cross-Origin-Opener-Policy"), expected, response.head)
                self.assertEqual(response.values("Cross-Origin-Embedder-Policy"),
                                 ["require-corp"] if expected else [], response.head)
        # The settings name no header of the server's own: one of each still.
        self.assertEqual(len(launcher.get("/index.html").values("Content-length")), 1)
        self.assertEqual(launcher.stderr(), "")

    def test_a_configured_resource_policy_replaces_the_built_in_one(self):
        for ini, policy in [(None, ["same-origin"]),
                            ("[Headers]\ncross-origin-resource-policy=cross-origin\n", ["cross-origin"])]:
            with self.subTest(ini=ini):
                launcher = self.start(ini)
                for headers in ((), (("Range", "bytes=0-1"),)):
                    response = launcher.get("/index.html", headers=headers)
                    self.assertEqual(response.values("Cross-Origin-Resource-Policy"), policy, response.head)

    def test_without_the_file_nothing_changes(self):
        launcher = self.start()
        response = launcher.get("/index.html")
        self.assertEqual(response.names, ["Server", "Date", "Connection", "Content-type", "Content-length",
                                          "Cross-Origin-Resource-Policy", "Last-Modified", "ETag", "Cache-Control",
                                          "Expires"])
        self.assertEqual(launcher.stderr(), "")

    def test_lines_left_out_are_named(self):
        launcher = self.start("; a site of its own\n"
                              "[headers]\n"
                              "Server=mine\n"
                              "Content-Length=5\n"
                              "Referrer-Policy=no-referrer\n"
                              "Permissions-Policy=a\tb\n"
                              "Content-Security-Policy=default-src 'self' %s\n"
                              "referrer-policy=origin\n"
                              "X-UA-Compatible=IE=\u00e9dge\n" % ("x" * 1024))
        response = launcher.get("/index.html")
        self.assertEqual(response.values("Referrer-Policy"), ["no-referrer"])
        self.assertEqual(response.values("Server"), ["Velmar 1.0"])
        self.assertEqual(response.values("Content-length"), ["9"])
        for absent in ("Permissions-Policy", "Content-Security-Policy", "Content-Length"):
            self.assertEqual(response.values(absent), [], absent)
        self.assertEqual(launcher.stderr().splitlines(), [
            "velmar: velmar.ini line 3 left out: Server is not a header the site may set",
            "velmar: velmar.ini line 4 left out: Content-Length is not a header the site may set",
            "velmar: velmar.ini line 6 left out: the value holds a control character",
            "velmar: velmar.ini line 7 left out: the line is longer than 1 KiB",
            "velmar: velmar.ini line 8 left out: Referrer-Policy is already set on line 5",
            "velmar: velmar.ini line 9 left out: the value holds a character outside ASCII",
        ])

    def test_every_encoding_two_sections_and_an_empty_value(self):
        # An empty value is left out: sent, an empty resource policy would
        # have replaced the built-in one with nothing.
        for label, ini in settings_in_every_encoding(SETTINGS_IN_TWO_SECTIONS):
            with self.subTest(label):
                response = self.start(ini).get("/index.html")
                self.assertEqual([(name, response.values(name)) for name in (
                    "Cross-Origin-Opener-Policy", "Cross-Origin-Embedder-Policy",
                    "Cross-Origin-Resource-Policy", "Referrer-Policy")], [
                    ("Cross-Origin-Opener-Policy", ["same-origin"]),
                    ("Cross-Origin-Embedder-Policy", ["require-corp"]),
                    ("Cross-Origin-Resource-Policy", ["same-origin"]),
                    ("Referrer-Policy", [])])
                self.assertEqual(self.launcher.stderr().splitlines(), [
                    "velmar: velmar.ini line 3 left out: the value is empty",
                    "velmar: velmar.ini line 8 left out: Cross-Origin-Opener-Policy is already set on line 2",
                ])

    def test_a_file_that_cannot_be_read_gives_one_line_and_no_settings(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", "<p>hi</p>")
        # A folder of that name cannot be read as a file, even by root.
        launcher.add_dir("velmar.ini")
        launcher.start()
        self.assertEqual(launcher.get("/index.html").status, 200)
        self.assertEqual(launcher.stderr().splitlines(),
                         ["velmar: velmar.ini cannot be read; the site's settings are left out"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
