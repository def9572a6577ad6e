#!/usr/bin/env python3
"""velmar.exe under Wine reads velmar.ini as the Linux build does: the
headers of its [Headers] section in every encoding, the lines it leaves out
named on the standard error it was given, and stored-compressed files sent
with their coding."""
import gzip
import os
import tempfile
import unittest

import winharness as h
from velmar_testkit import SETTINGS_IN_TWO_SECTIONS, settings_in_every_encoding

# Written as a Windows editor saves it: CR LF, a comment, odd case and blanks.
INI = ("; thread export\r\n"
       "[HEADERS]\r\n"
       "cross-origin-opener-policy = same-origin\r\n"
       "Cross-Origin-Embedder-Policy=\"require-corp\"\r\n"
       "Date=never\r\n"
       "Permissions-Policy=a\x01b\r\n"
       "Content-Security-Policy=%s\r\n"
       "[Other]\r\n"
       "Referrer-Policy=no-referrer\r\n" % ("x" * 1100))
STORED = gzip.compress(b"\0asm\1\0\0\0", mtime=0)


class SiteSettings(unittest.TestCase):
    def test_headers_notes_and_stored_files(self):
        with h.Launcher({"index.html": b"<p>hi</p>", "velmar.ini": INI, "Build/game.wasm.gz": STORED}) as launcher, \
                tempfile.TemporaryFile() as errors:
            launcher.start(stderr=errors)
            launcher.wait_for_browser()
            status, headers, _ = launcher.request("/index.html")
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(headers.get("cross-origin-opener-policy"), "same-origin")
            self.assertEqual(headers.get("cross-origin-embedder-policy"), "require-corp")
            for absent in ("permissions-policy", "content-security-policy", "referrer-policy"):
                self.assertNotIn(absent, headers)
            self.assertNotEqual(headers["date"], "never")

            status, headers, body = launcher.request("/Build/game.wasm.gz", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((headers.get("content-encoding"), headers.get("content-type")),
                             ("gzip", "application/wasm"))
            self.assertEqual(body, STORED)
            _, headers, _ = launcher.request("/Build/game.wasm.gz")
            self.assertNotIn("content-encoding", headers)

            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)
            errors.seek(0)
            lines = [line for line in errors.read().decode("latin-1").splitlines() if line.startswith("velmar:")]
        self.assertEqual(lines, [
            "velmar: velmar.ini line 5 left out: Date is not a header the site may set",
            "velmar: velmar.ini line 6 left out: the value holds a control character",
            "velmar: velmar.ini line 7 left out: the line is longer than 1 KiB",
        ])

    def test_every_encoding_two_sections_and_an_empty_value(self):
        for label, ini in settings_in_every_encoding(SETTINGS_IN_TWO_SECTIONS):
            with self.subTest(label), h.Launcher({"index.html": b"x", "velmar.ini": ini}) as launcher, \
                    tempfile.TemporaryFile() as errors:
                launcher.start(stderr=errors)
                launcher.wait_for_browser()
                _, headers, _ = launcher.request("/index.html")
                self.assertEqual([headers.get(name) for name in (
                    "cross-origin-opener-policy", "cross-origin-embedder-policy",
                    "cross-origin-resource-policy", "referrer-policy")],
                    ["same-origin", "require-corp", "same-origin", None])
                launcher.release_browser()
                self.assertEqual(launcher.wait_exit(), 0)
                errors.seek(0)
                lines = [line for line in errors.read().decode("latin-1").splitlines() if line.startswith("velmar:")]
                self.assertEqual(lines, [
                    "velmar: velmar.ini line 3 left out: the value is empty",
                    "velmar: velmar.ini line 8 left out: Cross-Origin-Opener-Policy is already set on line 2",
                ])


if __name__ == "__main__":
    h.check_environment()
    unittest.main(verbosity=2)
