#!/usr/bin/env python3
"""velmar.exe under Wine answering HTTP from Linux clients: files with their
registry media types, redirects, conditional requests and the refusals."""
import os
import unittest

import winharness as h

PAGE = b"<html>served from the folder of velmar.exe</html>"
# Larger than the connection's buffer many times over, and not a multiple of it.
BIG = bytes((i * 7 + i // 1024) % 251 for i in range(300 * 1024 + 17))
SPARSE_SIZE = 5 * 1024 ** 3 // 2
WEB_FILES = {name: name.encode() for name in ("app.js", "style.css", "notes.txt", "data.json", "code.wasm", "logo.svg")}


class Http(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.launcher = h.Launcher(
            {
                "page.html": PAGE,
                "data.vlm": BIG,
                "notype.zzq": b"no type",
                "docs/index.htm": b"docs index",
                "a b/default.html": b"with a blank",
                "empty/": b"",
                ".hidden": b"secret",
                ".git/config": b"[core]",
                "marked/inner.txt": b"below a hidden folder",
                "caf\u00e9.txt": b"accented",
                **WEB_FILES,
            },
            media_types={".vlm": "application/x-velmar-test"})
        # Git marks .git hidden on Windows; here a folder of any name is.
        h.run_wine("cmd", "/c", "attrib", "+h", h.windows_path(os.path.join(cls.launcher.site, "marked")))
        sparse = os.path.join(cls.launcher.site, "huge.bin")
        with open(sparse, "wb") as f:
            f.truncate(SPARSE_SIZE)
            f.seek(SPARSE_SIZE - 4)
            f.write(b"tail")
        cls.launcher.start()
        cls.launcher.wait_for_browser()

    @classmethod
    def tearDownClass(cls):
        cls.launcher.release_browser()
        status = cls.launcher.wait_exit()
        cls.launcher.close()
        assert status == 0, status

    def get(self, target, **kwargs):
        return self.launcher.request(target, **kwargs)

    def test_a_file_with_its_registry_media_type(self):
        status, headers, body = self.get("/data.vlm")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["server"], "Velmar 1.0")
        self.assertRegex(headers["date"], h.HTTP_DATE)
        self.assertEqual(headers["content-type"], "application/x-velmar-test")
        self.assertEqual(headers["content-length"], str(len(BIG)))
        self.assertRegex(headers["last-modified"], h.HTTP_DATE)
        self.assertEqual(headers["expires"], "-1")
        self.assertEqual(headers["cross-origin-resource-policy"], "same-origin")
        self.assertEqual(body, BIG)

        _, headers, body = self.get("/notype.zzq")
        self.assertNotIn("content-type", headers)
        self.assertEqual(body, b"no type")
        # A file named by a URL with more components after it is the target.
        self.assertEqual(self.get("/page.html/more/parts")[2], PAGE)
        # Wide names reach the file system through the UTF-8 URL.
        self.assertEqual(self.get("/caf%C3%A9.txt")[2], b"accented")

    def test_page_files_get_the_webs_type_where_the_registry_has_none_or_plain_text_for_scripts(self):
        h.import_registry({
            r"HKEY_CLASSES_ROOT\.js": {"Content Type": "text/plain"},
            r"HKEY_CLASSES_ROOT\.css": {"Content Type": "text/plain"},
            r"HKEY_CLASSES_ROOT\.txt": {"Content Type": "text/plain"},
            r"HKEY_CLASSES_ROOT\.json": {"Content Type": "application/x-velmar-json"},
        })
        h.delete_registry_key(r"HKEY_CLASSES_ROOT\.wasm")
        h.run_wine("reg", "delete", r"HKEY_CLASSES_ROOT\.svg", "/v", "Content Type", "/f", check=False)
        h.import_registry({r"HKEY_CLASSES_ROOT\.svg": {}})
        cases = [
            ("/app.js", "text/javascript"),
            ("/style.css", "text/css"),
            ("/notes.txt", "text/plain"),
            ("/data.json", "application/x-velmar-json"),
            ("/code.wasm", "application/wasm"),
            ("/logo.svg", "image/svg+xml"),
        ]
        for target, kind in cases:
            status, headers, body = self.get(target)
            self.assertEqual(status, "HTTP/1.1 200 OK", target)
            self.assertEqual(headers.get("content-type"), kind, target)
            self.assertEqual(body, WEB_FILES[target[1:]], target)

    def test_head_announces_a_file_of_more_than_two_gigabytes(self):
        status, headers, body = self.get("/huge.bin", method="HEAD")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["content-length"], str(SPARSE_SIZE))
        self.assertEqual(body, b"")

    def test_one_byte_range_gets_206_and_one_beyond_the_end_416(self):
        status, headers, body = self.get("/data.vlm", headers={"Range": "bytes=5000-70000"})
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        self.assertEqual(headers["content-range"], f"bytes 5000-70000/{len(BIG)}")
        self.assertEqual(headers["content-length"], "65001")
        self.assertEqual(headers["accept-ranges"], "bytes")
        self.assertTrue(body == BIG[5000:70001], "the body is not exactly the range")
        # Beyond 2 GiB, where a 32-bit file position would be negative.
        status, headers, body = self.get("/huge.bin", headers={"Range": "bytes=-4"})
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        self.assertEqual(headers["content-range"], f"bytes {SPARSE_SIZE - 4}-{SPARSE_SIZE - 1}/{SPARSE_SIZE}")
        self.assertEqual(body, b"tail")

        status, headers, body = self.get("/data.vlm", headers={"Range": f"bytes={len(BIG)}-"})
        self.assertEqual(status, "HTTP/1.1 416 Range Not Satisfiable")
        self.assertEqual(headers["content-range"], f"bytes */{len(BIG)}")
        self.assertEqual(headers["content-length"], "0")
        self.assertEqual(body, b"")

    def test_folders_redirect_to_their_default_document(self):
        port = self.launcher.port
        cases = [
            ("/docs", f"http://localhost:{port}/docs/index.htm"),
            ("/docs/", f"http://localhost:{port}/docs/index.htm"),
            ("/a%20b/", f"http://localhost:{port}/a%20b/default.html"),
        ]
        for target, location in cases:
            status, headers, body = self.get(target)
            self.assertEqual(status, "HTTP/1.1 302 Redirection", target)
            self.assertEqual(headers["location"], location, target)
            self.assertEqual(body, b"", target)

    def test_unchanged_files_answer_304(self):
        later = "Fri, 01 Jan 2100 00:00:00 GMT"
        status, headers, body = self.get("/page.html", headers={"If-Modified-Since": later})
        self.assertEqual(status, "HTTP/1.1 304 Not Modified")
        self.assertNotIn("content-length", headers)
        self.assertEqual(body, b"")
        earlier = "Sunday, 06-Nov-94 08:49:37 GMT"
        self.assertEqual(self.get("/page.html", headers={"If-Modified-Since": earlier})[2], PAGE)

    def test_refusals(self):
        cases = [
            (b"GET /.hidden HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /.git/config HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /marked/inner.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /page.html HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /page.html HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /empty/ HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"),
            (b"GET /missing.html HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"),
            (b"GET /missing/deeper/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"),
            (b"GET /../outside.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"),
            (b"GET /%2e%2e/outside.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"),
            (b"GET /page.html HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request"),
            (b"PUT /page.html HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 501 Not Implemented"),
            (b"DELETE /page.html HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"),
        ]
        for request, expected in cases:
            status, headers, body = h.parse_response(self.launcher.raw(request))
            self.assertEqual(status, expected, request)
            self.assertEqual(body, b"", request)

    def test_post_is_answered_like_get(self):
        data = self.launcher.raw(b"POST /page.html HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
        self.assertEqual(h.parse_response(data)[2], PAGE)


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
