"""The server as real HTTP clients see it: curl for the exact bytes of every
kind of response, Python's http.client as a second client, media types from
the registry, conditional requests, and large files."""

import email.utils
import hashlib
import http.client
import os
import re
import socket
import time
import unittest

from velmar_harness import (HTTP_DATE, HTTP_DATE_RE, Launcher, Response, content_type_section,
                            delete_key_section, http_date)

PAGE = b"<!DOCTYPE html><title>page</title><p>A page of the test site.</p>\n"
# A last-write time with a fraction of a second: the server counts whole seconds.
PAGE_MTIME = 1614834367.9  # Thu, 04 Mar 2021 05:06:07.9 UTC
ODD_FOLDER = "a b%#?\u00e9"
ODD_FOLDER_URL = "/a%20b%25%23%3F%C3%A9"
JAVASCRIPT_TYPES = ("text/javascript", "application/javascript")
SPARSE_SIZE = 2684354560  # 2.5 GiB
SPARSE_TAIL = b"the end of 2.5 GiB"
BIG = os.urandom(20 * 1024 * 1024)
MEDIUM = os.urandom(2 * 1024 * 1024)

site = None


def setUpModule():
    global site
    site = Launcher()
    try:
        add = site.add_file
        add("index.html", "<h1>root</h1>")
        add("page.html", PAGE, mtime=PAGE_MTIME)
        add("a/page.html", "<p>page in a</p>")
        add("UPPER.HTML", "<p>upper</p>")
        add("style.css", "body { color: black; }")
        add("app.js", "document.title = 'x';")
        add("mod.mjs", "export const x = 1;")
        for name in ("help.chm", "HELP.CHM", "nokey.velmarnokey", "empty.velmarempty",
                     "bare.velmarbare", "custom.vtype", "menu.velmarcafe", "plain.txt", "docs.old/README"):
            add(name, "data of " + name)
        add("empty.txt", b"")
        add("docs/index.html", "<h1>docs</h1>")
        add("nodefault/other.txt", "not a default document")
        add(".hidden.html", "secret")
        add(".git/config", "[core]")
        add("a/.b/c.txt", "below a dot folder")
        add(".x/index.html", "dot folder's default document")
        add("linked-target/page.html", "<p>linked in</p>")
        os.symlink(site.path("linked-target"), site.path("linked"))
        add("order/default.htm", "default.htm")
        add("order/index.htm", "index.htm")
        site.add_dir("order/index.html")
        add(ODD_FOLDER + "/index.html", "odd folder")
        add("big.bin", BIG)
        add("medium.bin", MEDIUM)
        with open(site.path("sparse.bin"), "wb") as f:
            f.truncate(SPARSE_SIZE)
            f.seek(SPARSE_SIZE - len(SPARSE_TAIL))
            f.write(SPARSE_TAIL)
        with open(os.path.join(site.base, "outside.txt"), "w") as f:
            f.write("outside the root")
        site.start(extra_registry="".join([
            content_type_section(".chm", None),
            content_type_section(".velmarempty", ""),
            content_type_section(".VTYPE", "application/x-velmar-test"),
            content_type_section(".txt", "text/plain; charset=utf-8"),
            content_type_section(".velmarcafe", "text/caf\u00e9"),
            "[HKEY_CLASSES_ROOT\\.velmarbare]\n",
            delete_key_section("HKEY_CLASSES_ROOT\\.velmarnokey"),
        ]))
    except BaseException:
        site.close()
        raise


def tearDownModule():
    site.close()


def bare(status_text, own_lines=b""):
    """The exact bytes of a response without headers of its own (but the
    pattern own_lines) or body: its length 0 but for a 304, so that the
    client knows the end without waiting for the server's close."""
    length = b"" if status_text.startswith("304") else rb"Content-length: 0\r\n"
    return re.compile(rb"HTTP/1\.1 " + re.escape(status_text.encode())
                      + rb"\r\nServer: Velmar 1\.0\r\nDate: " + HTTP_DATE.encode()
                      + rb"\r\nConnection: close\r\n" + length + own_lines + rb"\r\n\Z")


def read_slowly(request, timeout=60):
    """The response to `request`, read a little at a time through a small
    receive buffer, so that the server keeps waiting for room to send."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(20)
        s.connect(("127.0.0.1", site.port))
        s.sendall(request)
        chunks = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = s.recv(4096)
            if not chunk:
                return Response(b"".join(chunks))
            chunks.append(chunk)
            time.sleep(0.0005)
    raise AssertionError("response not received within %d s" % timeout)


class HttpTestCase(unittest.TestCase):
    def assertRecentDate(self, value):
        self.assertRegex(value, HTTP_DATE_RE)
        stamp = email.utils.parsedate_to_datetime(value).timestamp()
        self.assertLess(abs(stamp - time.time()), 10, value)


class ExactResponses(HttpTestCase):
    def test_every_response_ends_in_a_clean_end_of_stream(self):
        # Read to the end, then again after a pause: a reset behind the end
        # (a close that lost the FIN, or unread input) would show here.
        for path in ("/page.html", "/missing", "/docs", "/empty.txt"):
            with self.subTest(path=path), socket.create_connection(("127.0.0.1", site.port), timeout=10) as s:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode())
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
                self.assertTrue(data.startswith(b"HTTP/1.1 "), data[:40])
                time.sleep(0.05)
                self.assertEqual(s.recv(1), b"")
                self.assertEqual(s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)

    def test_200_header_section_in_order_then_the_file(self):
        response = site.curl_response("/page.html")
        date = response.header("Date")
        self.assertRecentDate(date)
        expected = (b"HTTP/1.1 200 OK\r\n"
                    b"Server: Velmar 1.0\r\n"
                    b"Date: " + date.encode() + b"\r\n"
                    b"Connection: close\r\n"
                    b"Content-type: text/html\r\n"
                    b"Content-length: %d\r\n"
                    b"Cross-Origin-Resource-Policy: same-origin\r\n"
                    b"Last-Modified: Thu, 04 Mar 2021 05:06:07 GMT\r\n" % len(PAGE)
                    + b"ETag: " + response.header("ETag").encode() + b"\r\n"
                    b"Cache-Control: no-cache\r\n"
                    b"Expires: -1\r\n"
                    b"\r\n") + PAGE
        self.assertRegex(response.header("ETag"), r'^"[0-9a-f]+-[0-9a-f]+-42-[0-9a-f]+"$')
        self.assertEqual(response.raw, expected)

    def test_empty_file(self):
        response = site.curl_response("/empty.txt")
        self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(response.header("Content-length"), "0")
        self.assertEqual(response.body, b"")

    def test_bare_statuses(self):
        port = site.port
        cases = [
            ("parent folder", ["--path-as-is"], "/../outside.txt", "400 Bad Request"),
            ("encoded dots", ["--path-as-is"], "/%2e%2e/outside.txt", "400 Bad Request"),
            ("encoded dots and slash", ["--path-as-is"], "/docs/%2E%2E/..%2foutside.txt",
             "400 Bad Request"),
            ("root spelt in other case", ["--path-as-is"], "/../SITE/page.html",
             "400 Bad Request"),
            ("absolute form", ["--request-target", "http://localhost:%d/page.html" % port],
             "/page.html", "400 Bad Request"),
            ("path too long", [], "/" + "a" * 300, "400 Bad Request"),
            ("Host of another site", ["-H", "Host: evil.example"], "/page.html",
             "400 Bad Request"),
            ("hidden file GET", [], "/.hidden.html", "403 Forbidden"),
            ("hidden file HEAD", ["-I"], "/.hidden.html", "403 Forbidden"),
            ("hidden file POST", ["--data-binary", "a=1"], "/.hidden.html", "403 Forbidden"),
            ("folder without default document", [], "/nodefault/", "403 Forbidden"),
            ("file in a dot folder", [], "/.git/config", "403 Forbidden"),
            ("file below a dot folder", [], "/a/.b/c.txt", "403 Forbidden"),
            ("dot folder", [], "/.x/", "403 Forbidden"),
            ("missing file below a dot folder", [], "/.x/missing.html", "403 Forbidden"),
            ("another port of localhost", ["-H", "Sec-Fetch-Site: same-site"], "/page.html", "403 Forbidden"),
            ("another site", ["-H", "Sec-Fetch-Site: cross-site"], "/page.html", "403 Forbidden"),
            ("another site, before the target", ["-H", "Sec-Fetch-Site: cross-site"], "/missing.html",
             "403 Forbidden"),
            ("fetch metadata in upper case", ["-H", "Sec-Fetch-Site: SAME-ORIGIN"], "/page.html",
             "403 Forbidden"),
            ("fetch metadata of no known value", ["-H", "Sec-Fetch-Site: 12#x"], "/page.html", "403 Forbidden"),
            ("missing file", [], "/missing.html", "404 Not Found"),
            ("missing folder", [], "/nowhere/x.html", "404 Not Found"),
            ("missing file in folder", [], "/a/missing.html", "404 Not Found"),
            ("PUT", ["-X", "PUT", "--data-binary", "x"], "/page.html", "501 Not Implemented"),
            ("DELETE", ["-X", "DELETE"], "/page.html", "501 Not Implemented"),
            ("OPTIONS", ["-X", "OPTIONS"], "/page.html", "501 Not Implemented"),
            ("GET with a body", ["-X", "GET", "--data-binary", "hello"], "/page.html",
             "501 Not Implemented"),
            ("POST without a body", ["-X", "POST"], "/page.html", "501 Not Implemented"),
            ("POST with an empty body", ["--data-binary", ""], "/page.html",
             "501 Not Implemented"),
        ]
        for name, args, path, status in cases:
            with self.subTest(name):
                raw = site.curl("-i", "--raw", *args, site.url(path))
                self.assertRegex(raw, bare(status))

    def test_the_sites_own_requests_and_linked_folders_are_served(self):
        for name, args, path in [
            ("no fetch metadata", [], "/page.html"),
            ("the user's own navigation", ["-H", "Sec-Fetch-Site: none"], "/page.html"),
            ("the site's own page", ["-H", "Sec-Fetch-Site: same-origin"], "/page.html"),
            ("a folder linked in", [], "/linked/page.html"),
        ]:
            with self.subTest(name):
                response = site.curl_response(path, *args)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header("Cross-Origin-Resource-Policy"), "same-origin")

    def test_origin_and_websocket_rows(self):
        own = "http://localhost:%d" % site.port
        rows = [
            ("no Origin", [], 200),
            ("localhost", [("Origin", own)], 200),
            ("127.0.0.1", [("Origin", "http://127.0.0.1:%d" % site.port)], 200),
            ("[::1]", [("Origin", "http://[::1]:%d" % site.port)], 200),
            ("null", [("Origin", "null")], 403),
            ("another port", [("Origin", "http://localhost:%d" % (site.port ^ 1))], 403),
            ("another host", [("Origin", "http://example.com")], 403),
            ("a WebSocket handshake of the site's own page",
             [("Origin", own), ("Connection", "Upgrade"), ("Upgrade", "websocket"),
              ("Sec-WebSocket-Version", "13"), ("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==")], 403),
        ]
        for name, headers, status in rows:
            for path in ("/page.html", "/missing"):
                with self.subTest(name, path=path):
                    response = site.get(path, headers=headers)
                    if status == 403:
                        self.assertRegex(response.raw, bare("403 Forbidden"))
                    else:
                        self.assertEqual(response.status, 200 if path == "/page.html" else 404)

    def test_redirects_to_first_default_document(self):
        cases = [
            ([], "/", "/index.html"),
            ([], "/docs", "/docs/index.html"),
            ([], "/docs/", "/docs/index.html"),
            (["-I"], "/docs", "/docs/index.html"),
            (["--data-binary", "a=1"], "/docs/", "/docs/index.html"),
            ([], "/order/", "/order/index.htm"),
            ([], ODD_FOLDER_URL, ODD_FOLDER_URL + "/index.html"),
        ]
        for args, path, location in cases:
            with self.subTest(args=args, path=path):
                response = site.curl_response(path, *args)
                self.assertEqual(response.raw, (
                    "HTTP/1.1 302 Redirection\r\nServer: Velmar 1.0\r\nDate: %s\r\n"
                    "Connection: close\r\nContent-length: 0\r\nLocation: %s\r\n\r\n" % (response.header("Date"), site.url(location))
                ).encode())
                self.assertRegex(response.header("Date"), HTTP_DATE_RE)

    def test_curl_follows_redirect_out_of_an_odd_folder_name(self):
        self.assertEqual(site.curl("-L", site.url(ODD_FOLDER_URL + "/")), b"odd folder")

    def test_target_mapping(self):
        cases = [
            ("/a/page.html/x/y", b"<p>page in a</p>"),
            ("/page.html?x=1&y=../..", PAGE),
            ("/docs/%2e%2e/page.html", PAGE),
            ("/../site/page.html", PAGE),
            (ODD_FOLDER_URL + "/index.html", b"odd folder"),
        ]
        for path, body in cases:
            with self.subTest(path):
                response = site.curl_response(path, "--path-as-is")
                self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
                self.assertEqual(response.body, body)

    def test_if_modified_since(self):
        last_modified = http_date(PAGE_MTIME)
        fields = time.gmtime(int(PAGE_MTIME))
        cases = [
            ("equal to Last-Modified", last_modified, 304),
            ("one second earlier", http_date(PAGE_MTIME - 1), 200),
            ("a day later", http_date(PAGE_MTIME + 86400), 304),
            ("RFC 850 form", time.strftime("%A, %d-%b-%y %H:%M:%S GMT", fields), 304),
            ("asctime form", time.asctime(fields), 304),
            ("not a date", "yesterday", 200),
        ]
        for name, value, status in cases:
            with self.subTest(name, value=value):
                raw = site.curl("-i", "--raw", "-H", "If-Modified-Since: " + value,
                                site.url("/page.html"))
                if status == 304:
                    self.assertRegex(raw, bare("304 Not Modified", b'ETag: "[0-9a-f-]+"\r\nCache-Control: no-cache\r\n'))
                else:
                    response = Response(raw)
                    self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
                    self.assertEqual(response.body, PAGE)

    def test_head_is_get_without_body(self):
        for path in ("/page.html", "/empty.txt", "/style.css", "/docs", "/missing.html",
                     "/.hidden.html"):
            with self.subTest(path):
                get = site.get(path)
                head = site.get(path, method="HEAD")
                self.assertEqual(head.masked_head(), get.masked_head())
                self.assertEqual(head.body, b"")

    def test_method_letter_case_and_post_with_body(self):
        get = site.get("/page.html")
        self.assertEqual(get.body, PAGE)
        for method in ("get", "Get", "gET"):
            with self.subTest(method):
                response = site.get("/page.html", method=method)
                self.assertEqual(response.masked_head(), get.masked_head())
                self.assertEqual(response.body, PAGE)
        post = site.curl_response("/page.html", "--data-binary", "name=value&x=1")
        self.assertEqual(post.masked_head(), get.masked_head())
        self.assertEqual(post.body, PAGE)


class MediaTypes(HttpTestCase):
    def test_content_type_from_registry(self):
        cases = [
            ("/page.html", "text/html"),
            ("/UPPER.HTML", "text/html"),
            ("/style.css", "text/css"),
            ("/app.js", JAVASCRIPT_TYPES),
            ("/mod.mjs", JAVASCRIPT_TYPES),
            ("/help.chm", "application/hh"),
            ("/HELP.CHM", "application/hh"),
            ("/bare.velmarbare", None),
            ("/nokey.velmarnokey", None),
            ("/empty.velmarempty", ""),
            ("/custom.vtype", "application/x-velmar-test"),
            ("/plain.txt", "text/plain; charset=utf-8"),
            ("/docs.old/README", None),
        ]
        for path, expected in cases:
            with self.subTest(path):
                response = site.get(path, method="HEAD")
                self.assertEqual(response.status, 200)
                found = response.values("Content-type")
                self.assertNotIn("Content-Type", response.names)
                if expected is None:
                    self.assertEqual(found, [])
                elif isinstance(expected, tuple):
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(found[0], expected)
                else:
                    self.assertEqual(found, [expected])
        empty = site.curl("-i", "--raw", site.url("/empty.velmarempty"))
        self.assertIn(b"\r\nContent-type: \r\nContent-length: ", empty)

    def test_a_type_beyond_ascii_goes_out_whole_in_utf8(self):
        raw = site.curl("-i", "--raw", site.url("/menu.velmarcafe"))
        self.assertIn(b"\r\nContent-type: text/caf\xc3\xa9\r\nContent-length: ", raw)
        self.assertTrue(raw.endswith(b"\r\n\r\ndata of menu.velmarcafe"), raw)

    def test_chm_without_key_gets_no_type(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("help.chm", "help")
        launcher.start(extra_registry=delete_key_section("HKEY_CLASSES_ROOT\\.chm"))
        response = launcher.get("/help.chm")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.values("Content-type"), [])


class LargeFiles(HttpTestCase):
    def test_content_length_of_a_file_over_2_gib(self):
        response = site.get("/sparse.bin", method="HEAD")
        self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(response.header("Content-length"), str(SPARSE_SIZE))

    def test_20_mib_file_arrives_whole(self):
        out = os.path.join(site.base, "big.out")
        headers = site.curl("-D", "-", "-o", out, site.url("/big.bin"))
        self.assertIn(b"\r\nContent-length: %d\r\n" % len(BIG), headers)
        with open(out, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             hashlib.sha256(BIG).hexdigest())

    def test_slow_reader_gets_the_whole_file(self):
        response = read_slowly(b"GET /medium.bin HTTP/1.1\r\n\r\n")
        self.assertEqual(response.header("Content-length"), str(len(MEDIUM)))
        self.assertTrue(response.body == MEDIUM, "body differs from the file")


class GrowingFiles(HttpTestCase):
    """A file that grows while it is sent: the body is what the header said."""

    def read_while_growing(self, request, size):
        path = site.add_file("growing.bin", b"a" * size)
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(20)
            s.connect(("127.0.0.1", site.port))
            s.sendall(request)
            first = s.recv(4096)
            with open(path, "ab") as f:
                f.write(b"b" * (1024 * 1024))
            chunks = [first]
            deadline = time.monotonic() + 60
            while chunk := s.recv(65536):
                chunks.append(chunk)
                self.assertLess(time.monotonic(), deadline)
        return Response(b"".join(chunks))

    def test_whole_file_and_range_stop_at_the_announced_length(self):
        size = 4 * 1024 * 1024
        whole = self.read_while_growing(b"GET /growing.bin HTTP/1.1\r\n\r\n", size)
        self.assertEqual(whole.header("Content-length"), str(size))
        self.assertEqual(len(whole.body), size)
        self.assertEqual(whole.body.count(b"b"), 0)
        part = self.read_while_growing(b"GET /growing.bin HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", size)
        self.assertEqual(part.header("Content-Range"), "bytes 1000-%d/%d" % (size - 1, size))
        self.assertEqual(len(part.body), size - 1000)
        self.assertEqual(part.body.count(b"b"), 0)


class SameSecondRewrites(HttpTestCase):
    """A file rewritten within the second of an answer keeps its Last-Modified
    text; such a date must not validate anything."""

    def test_if_range_and_if_modified_since(self):
        def fresh(old):
            # A file written just now, or (the control rows) long ago.
            path = site.add_file("rewritten.txt", "first version")
            if old:
                stamp = time.time() - 60
                os.utime(path, (stamp, stamp))
            last_modified = site.get("/rewritten.txt").header("Last-Modified")
            site.add_file("rewritten.txt", "other content", mtime=None if not old else stamp)
            return last_modified

        for old in (False, True):
            with self.subTest("If-Range", file_older_than_a_second=old):
                validator = fresh(old)
                response = site.get("/rewritten.txt", headers=[("Range", "bytes=0-4"), ("If-Range", validator)])
                if old:
                    self.assertEqual((response.status, response.body), (206, b"other"))
                else:
                    self.assertEqual((response.status, response.body), (200, b"other content"))
            with self.subTest("If-Modified-Since", file_older_than_a_second=old):
                validator = fresh(old)
                response = site.get("/rewritten.txt", headers=[("If-Modified-Since", validator)])
                self.assertEqual(response.status, 304 if old else 200)
                if not old:
                    self.assertEqual(response.body, b"other content")


class ReplacedFiles(HttpTestCase):
    """A file replaced the way unzip, cp -p, rsync -t and installers do it
    (another file renamed into its place, its date set from the copy), with a
    date older than, or the same as, the one the client holds."""

    V1 = b"version 1 of the script;\n"
    STAMP = 1600000000.25

    def replace(self, data, mtime):
        staged = site.add_file("staged.js", data, mtime=mtime)
        os.replace(staged, site.path("course.js"))

    def test_only_the_tag_sees_a_replacement(self):
        variants = [
            ("an older date", b"version 2, shorter;\n", self.STAMP - 86400),
            ("the same date, another size", b"version 2, another length;\n", self.STAMP),
            ("the same date and size", b"version 2 of the script;\n", self.STAMP),
        ]
        for name, v2, mtime in variants:
            self.replace(self.V1, self.STAMP)
            first = site.get("/course.js")
            old_tag, old_date = first.header("ETag"), first.header("Last-Modified")
            self.assertEqual((first.status, first.body), (200, self.V1))
            self.replace(v2, mtime)
            new_tag = site.get("/course.js").header("ETag")
            self.assertNotEqual(new_tag, old_tag, name)
            rows = [
                ("If-None-Match alone", [("If-None-Match", old_tag)], 200, v2),
                ("If-None-Match and If-Modified-Since",
                 [("If-None-Match", old_tag), ("If-Modified-Since", old_date)], 200, v2),
                ("If-Range by the old tag", [("Range", "bytes=0-6"), ("If-Range", old_tag)], 200, v2),
                ("If-Range by the new tag", [("Range", "bytes=0-6"), ("If-Range", new_tag)], 206, v2[:7]),
                ("the new tag", [("If-None-Match", new_tag), ("If-Modified-Since", http_date(0))], 304, b""),
                ("the new tag in a list, weak", [("If-None-Match", '"x", W/' + new_tag)], 304, b""),
                ("*", [("If-None-Match", "*")], 304, b""),
                ("If-Range by the new tag made weak", [("Range", "bytes=0-6"), ("If-Range", "W/" + new_tag)],
                 200, v2),
                # A client that sends dates alone cannot see it: the date it
                # holds is as late as the file's.
                ("If-Modified-Since alone", [("If-Modified-Since", old_date)], 304, b""),
            ]
            for row, headers, status, body in rows:
                with self.subTest(name, row=row):
                    response = site.get("/course.js", headers=headers)
                    self.assertEqual((response.status, response.body), (status, body))
                    self.assertEqual(response.header("ETag"), new_tag)

    def test_a_file_written_within_the_second_has_a_weak_tag(self):
        site.add_file("fresh.js", b"now")
        response = site.get("/fresh.js", headers=[("Range", "bytes=0-0")])
        tag = response.header("ETag")
        self.assertTrue(tag.startswith('W/"'), tag)
        # The weak tag still answers a revalidation, never a range.
        self.assertEqual(site.get("/fresh.js", headers=[("If-None-Match", tag)]).status, 304)
        self.assertEqual(site.get("/fresh.js", headers=[("Range", "bytes=0-0"), ("If-Range", tag)]).status, 200)


class ByteRanges(HttpTestCase):
    def test_206_and_416_exactly(self):
        response = site.curl_response("/page.html", "-r", "10-19")
        date = response.header("Date")
        self.assertEqual(response.raw, (
            b"HTTP/1.1 206 Partial Content\r\n"
            b"Server: Velmar 1.0\r\n"
            b"Date: " + date.encode() + b"\r\n"
            b"Connection: close\r\n"
            b"Content-type: text/html\r\n"
            b"Content-length: 10\r\n"
            b"Content-Range: bytes 10-19/%d\r\n"
            b"Accept-Ranges: bytes\r\n"
            b"Cross-Origin-Resource-Policy: same-origin\r\n"
            b"Last-Modified: Thu, 04 Mar 2021 05:06:07 GMT\r\n" % len(PAGE)
            + b"ETag: " + response.header("ETag").encode() + b"\r\n"
            b"Cache-Control: no-cache\r\n"
            b"Expires: -1\r\n"
            b"\r\n") + PAGE[10:20])
        response = site.curl_response("/page.html", "-H", "Range: bytes=%d-" % len(PAGE))
        self.assertEqual(response.raw, (
            "HTTP/1.1 416 Range Not Satisfiable\r\nServer: Velmar 1.0\r\nDate: %s\r\n"
            "Connection: close\r\nContent-Range: bytes */%d\r\nContent-length: 0\r\n\r\n"
            % (response.header("Date"), len(PAGE))).encode())

    def test_if_range_and_what_ignores_the_range(self):
        fields = time.gmtime(int(PAGE_MTIME))
        cases = [
            ("If-Range equal to Last-Modified", "GET", [("If-Range", http_date(PAGE_MTIME))], 206),
            ("If-Range in RFC 850 form", "GET",
             [("If-Range", time.strftime("%A, %d-%b-%y %H:%M:%S GMT", fields))], 206),
            ("If-Range in asctime form", "GET", [("If-Range", time.asctime(fields))], 206),
            ("If-Range a second later", "GET", [("If-Range", http_date(PAGE_MTIME + 1))], 200),
            ("If-Range an entity tag", "GET", [("If-Range", '"x"')], 200),
            ("HEAD", "HEAD", [], 200),
            ("304 comes first", "GET", [("If-Modified-Since", http_date(PAGE_MTIME))], 304),
        ]
        for name, method, headers, status in cases:
            with self.subTest(name):
                response = site.get("/page.html", method=method, headers=[("Range", "bytes=0-4")] + headers)
                self.assertEqual(response.status, status)
                expected = {206: PAGE[:5], 200: PAGE if method == "GET" else b"", 304: b""}[status]
                self.assertEqual(response.body, expected)

    def test_ranges_at_the_end_of_a_file_over_2_gib(self):
        tail = len(SPARSE_TAIL)
        cases = [
            ("bytes=-%d" % tail, 206, "bytes %d-%d/%d" % (SPARSE_SIZE - tail, SPARSE_SIZE - 1, SPARSE_SIZE),
             SPARSE_TAIL),
            ("bytes=%d-%d" % (SPARSE_SIZE - 3, SPARSE_SIZE + 100), 206,
             "bytes %d-%d/%d" % (SPARSE_SIZE - 3, SPARSE_SIZE - 1, SPARSE_SIZE), SPARSE_TAIL[-3:]),
            ("bytes=%d-%d" % (2 ** 31, 2 ** 31 + 3), 206, "bytes %d-%d/%d" % (2 ** 31, 2 ** 31 + 3, SPARSE_SIZE),
             b"\0" * 4),
            ("bytes=%d-" % SPARSE_SIZE, 416, "bytes */%d" % SPARSE_SIZE, b""),
        ]
        for value, status, content_range, body in cases:
            with self.subTest(value):
                response = site.get("/sparse.bin", headers=[("Range", value)])
                self.assertEqual(response.status, status)
                self.assertEqual(response.header("Content-Range"), content_range)
                self.assertEqual(response.header("Content-length"), str(len(body)))
                self.assertEqual(response.body, body)

    def test_slow_reader_of_a_middle_range_gets_exactly_that_range(self):
        first, last = 300000, 1500000
        response = read_slowly(b"GET /medium.bin HTTP/1.1\r\nRange: bytes=%d-%d\r\n\r\n" % (first, last))
        self.assertEqual(response.status, 206)
        self.assertEqual(response.header("Content-length"), str(last - first + 1))
        self.assertEqual(len(response.body), last - first + 1)
        self.assertTrue(response.body == MEDIUM[first:last + 1], "body differs from the range")


class SecondClient(HttpTestCase):
    """Python's http.client must parse every answer: each says
    "Connection: close", and the connection ends after it."""

    def test_http_client_parses_every_kind_of_response(self):
        cases = [
            ("GET", "/page.html", {}, None, 200, "OK", PAGE),
            ("HEAD", "/page.html", {}, None, 200, "OK", b""),
            ("POST", "/page.html", {}, b"a=1", 200, "OK", PAGE),
            ("GET", "/big.bin", {}, None, 200, "OK", BIG),
            ("GET", "/docs", {}, None, 302, "Redirection", b""),
            ("GET", "/page.html", {"If-Modified-Since": http_date(PAGE_MTIME)}, None,
             304, "Not Modified", b""),
            ("GET", "/.hidden.html", {}, None, 403, "Forbidden", b""),
            ("GET", "/missing.html", {}, None, 404, "Not Found", b""),
            ("PUT", "/page.html", {}, b"x", 501, "Not Implemented", b""),
        ]
        for method, path, headers, body, status, reason, content in cases:
            with self.subTest(method=method, path=path, status=status):
                conn = http.client.HTTPConnection("127.0.0.1", site.port, timeout=20)
                try:
                    conn.request(method, path, body=body, headers=headers)
                    response = conn.getresponse()
                    self.assertEqual((response.status, response.reason), (status, reason))
                    self.assertEqual(response.version, 11)
                    self.assertTrue(response.read() == content, "body differs")
                    self.assertEqual(response.getheader("Connection"), "close")
                    self.assertTrue(response.will_close)
                    if status == 200:
                        self.assertEqual(response.getheader("Content-Length"),
                                         str(len(content if method != "HEAD" else PAGE)))
                    if status == 302:
                        self.assertEqual(response.getheader("Location"),
                                         site.url("/docs/index.html"))
                finally:
                    conn.close()


class OtherTimeZones(HttpTestCase):
    def test_dates_are_gmt_whatever_the_local_zone(self):
        mtime = 1626330727.5  # Thu, 15 Jul 2021 06:32:07.5 UTC, summer time where it applies
        for zone in ("IST-5:30", "EST5EDT,M3.2.0,M11.1.0"):
            with self.subTest(zone):
                launcher = Launcher()
                self.addCleanup(launcher.close)
                launcher.add_file("page.html", PAGE, mtime=mtime)
                launcher.start(env={"TZ": zone})
                response = launcher.get("/page.html")
                self.assertRecentDate(response.header("Date"))
                self.assertEqual(response.header("Last-Modified"),
                                 "Thu, 15 Jul 2021 06:32:07 GMT")
                for since, status in ((http_date(mtime), 304), (http_date(mtime - 1), 200)):
                    conditional = launcher.get("/page.html",
                                               headers=[("If-Modified-Since", since)])
                    self.assertEqual(conditional.status, status, since)


if __name__ == "__main__":
    unittest.main(verbosity=2)
