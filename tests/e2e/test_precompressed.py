"""Files stored compressed, as web exports ship them, over raw requests: which
requests get them with Content-Encoding and the inner file's type, and that
every other request gets the file as the archive it is."""

import gzip
import unittest

from velmar_harness import Launcher

SCRIPT = b"window.loaded = 'framework';\n" * 20
STORED = gzip.compress(SCRIPT, mtime=0)


class StoredCompressed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.launcher = Launcher()
        for name in ("Build/game.framework.js.gz", "Build/game.wasm.gz", "Build/game.data.gz",
                     "Build/game.data.br", "Build/page.HTML.GZ", "notes.txt.gz", "site.tar.gz",
                     "game.gz", "Build/game.js.br"):
            cls.launcher.add_file(name, STORED)
        cls.launcher.start()

    @classmethod
    def tearDownClass(cls):
        cls.launcher.close()

    def test_accept_encoding_and_names(self):
        gz, br = "gzip", "br"
        cases = [
            # path, Accept-Encoding (None: no header), coding sent, Content-type
            ("/Build/game.framework.js.gz", None, None, None),
            ("/Build/game.framework.js.gz", "gzip", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "gzip, deflate, br, zstd", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "GZIP", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "gzip;q=0", None, None),
            ("/Build/game.framework.js.gz", "gzip; q=0.000, br", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=0.5", gz, "text/javascript"),
            # q-values by their grammar: "0" or "1", at most three decimals.
            ("/Build/game.framework.js.gz", "gzip;q=abc", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=1.000", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "gzip ; Q=0.001", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "gzip;q=1.5", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=2", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=.5", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=0.5000", None, None),
            ("/Build/game.framework.js.gz", "gzip;q=", None, None),
            ("/Build/game.framework.js.gz", "*", gz, "text/javascript"),
            ("/Build/game.framework.js.gz", "*, gzip;q=0", None, None),
            ("/Build/game.framework.js.gz", "br", None, None),
            ("/Build/game.wasm.gz", "gzip", gz, "application/wasm"),
            ("/Build/game.data.gz", "gzip", gz, "application/octet-stream"),
            ("/Build/game.data.br", "gzip, br", br, "application/octet-stream"),
            ("/Build/game.data.br", "gzip", None, None),
            ("/Build/game.js.br", "br", br, "text/javascript"),
            ("/Build/page.HTML.GZ", "gzip", gz, "text/html"),
            # Not a page's own kind of file, or no inner name at all.
            ("/notes.txt.gz", "gzip", None, None),
            ("/site.tar.gz", "gzip", None, None),
            ("/game.gz", "gzip", None, None),
        ]
        for path, accept, coding, inner_type in cases:
            with self.subTest(path=path, accept=accept):
                headers = (("Accept-Encoding", accept),) if accept is not None else ()
                response = self.launcher.get(path, headers=headers)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header("Content-Encoding"), coding, response.head)
                # What the path gives depends on Accept-Encoding exactly when
                # it names a page's kind of file stored compressed.
                varies = path not in ("/notes.txt.gz", "/site.tar.gz", "/game.gz")
                self.assertEqual(response.values("Vary"), ["Accept-Encoding"] if varies else [])
                if coding is not None:
                    self.assertEqual(response.header("Content-type"), inner_type)
                else:
                    # As before: the archive's own type, whatever the system names.
                    self.assertNotIn(response.header("Content-type"),
                                     ("text/javascript", "application/wasm", "text/html"))
                self.assertEqual(response.body, STORED)
                self.assertEqual(response.header("Content-length"), str(len(STORED)))

    def test_ranges_and_head_count_stored_bytes(self):
        accept = ("Accept-Encoding", "gzip")
        part = self.launcher.get("/Build/game.wasm.gz", headers=(accept, ("Range", "bytes=2-9")))
        self.assertEqual(part.status, 206)
        self.assertEqual(part.body, STORED[2:10])
        self.assertEqual(part.header("Content-Range"), "bytes 2-9/%d" % len(STORED))
        self.assertEqual(part.header("Content-Encoding"), "gzip")
        head = self.launcher.get("/Build/game.wasm.gz", method="HEAD", headers=(accept,))
        self.assertEqual(head.body, b"")
        self.assertEqual(head.header("Content-length"), str(len(STORED)))
        self.assertEqual(head.header("Content-Encoding"), "gzip")

    def test_each_coding_has_its_own_tag_and_304_says_what_varies(self):
        plain = self.launcher.get("/Build/game.wasm.gz")
        coded = self.launcher.get("/Build/game.wasm.gz", headers=(("Accept-Encoding", "gzip"),))
        self.assertNotEqual(plain.header("ETag"), coded.header("ETag"))
        for accept, tag, status in (("gzip", coded.header("ETag"), 304), ("gzip", plain.header("ETag"), 200),
                                    ("identity", plain.header("ETag"), 304)):
            with self.subTest(accept=accept, tag=tag):
                response = self.launcher.get("/Build/game.wasm.gz",
                                             headers=(("Accept-Encoding", accept), ("If-None-Match", tag)))
                self.assertEqual(response.status, status)
                self.assertEqual(response.values("Vary"), ["Accept-Encoding"])

    def test_curl_decodes_what_it_asked_for(self):
        body = self.launcher.curl("--compressed", self.launcher.url("/Build/game.framework.js.gz"))
        self.assertEqual(body, SCRIPT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
