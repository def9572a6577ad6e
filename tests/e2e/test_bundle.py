"""A bundle: the launcher with its content appended as a ZIP archive by
scripts/bundle.sh, alone in its folder. Raw requests over it (the folder's
statuses, stored and deflated entries with and without gzip, ranges, HEAD,
velmar.ini from the archive), damaged archives refused at start, a CRC that
does not match found while inflating, and the saved state kept across a
rebuilt bundle at the same path."""

import gzip
import io
import os
import random
import struct
import subprocess
import time
import unittest
import zipfile
import zlib

from velmar_harness import HTTP_DATE_RE, Launcher, launcher_binary, source_dir

SCRIPT = "".join("let v%d = %d * %d;\n" % (k, k, k * 7) for k in range(6000)).encode()
SMALL_SCRIPT = b"document.title = 'bundled';\n"
VIDEO = random.Random(7).randbytes(3 * 1024 * 1024)
WASM_GZ = gzip.compress(b"\0asm\x01\0\0\0" + b"\0" * 5000, mtime=0)
SETTINGS = b"[Headers]\nCross-Origin-Opener-Policy=same-origin\nCross-Origin-Embedder-Policy=require-corp\n"


def bundle(content, out, name="velmar", launcher=None):
    """Runs scripts/bundle.sh on `content` into `out`; its standard error."""
    env = dict(os.environ, VELMAR_LAUNCHER=launcher or launcher_binary(), BUNDLE_OUT=out)
    env.pop("VELMAR_LAUNCHER_EXE", None)
    done = subprocess.run(["bash", os.path.join(source_dir(), "scripts", "bundle.sh"), content, name],
                          env=env, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError("bundle.sh failed: %s" % done.stderr)
    return done.stderr


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


class BundleLauncher(Launcher):
    """A launcher whose executable is a bundle of `files`, alone in its folder."""

    def __init__(self, files):
        super().__init__()
        self.content = os.path.join(self.base, "content")
        os.mkdir(self.content)
        write_tree(self.content, files)
        os.remove(self.executable)
        self.bundle_log = bundle(self.content, self.root)

    def rebuild(self, files):
        write_tree(self.content, files)
        self.bundle_log = bundle(self.content, self.root)


site = None


def setUpModule():
    global site
    site = BundleLauncher({
        "index.html": "<h1>bundled root</h1>",
        "app.js": SCRIPT,
        "small.js": SMALL_SCRIPT,
        "img/logo.png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8,
        "media/clip.mp4": VIDEO,
        "Build/game.wasm.gz": WASM_GZ,
        "docs/index.html": "<h1>docs</h1>",
        "nodefault/readme.txt": "no default document here",
        "velmar.ini": SETTINGS,
        ".git/config": "[core]",
        ".secret": "left out",
    })
    try:
        site.start()
    except BaseException:
        site.close()
        raise


def tearDownModule():
    site.close()


class Bundled(unittest.TestCase):
    def test_bundle_script_leaves_dot_names_out_and_sums_the_bundle(self):
        self.assertIn("left out .git/", site.bundle_log)
        self.assertIn("left out .secret", site.bundle_log)
        self.assertEqual(sorted(os.listdir(site.root)), ["SHA256SUMS", "velmar"])
        with zipfile.ZipFile(site.executable) as archive:
            methods = {info.filename: info.compress_type for info in archive.infolist()}
        self.assertNotIn(".secret", methods)
        self.assertFalse(any(name.startswith(".git") for name in methods))
        self.assertEqual(methods["media/clip.mp4"], zipfile.ZIP_STORED)
        self.assertEqual(methods["img/logo.png"], zipfile.ZIP_STORED)
        self.assertEqual(methods["Build/game.wasm.gz"], zipfile.ZIP_STORED)
        self.assertEqual(methods["app.js"], zipfile.ZIP_DEFLATED)
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=site.root, capture_output=True, text=True)
        self.assertEqual(checked.stdout.strip(), "velmar: OK")

    def test_statuses_as_for_a_folder(self):
        cases = [
            ("/", 302, "http://localhost:%d/index.html" % site.port),
            ("/docs", 302, "http://localhost:%d/docs/index.html" % site.port),
            ("/docs/", 302, "http://localhost:%d/docs/index.html" % site.port),
            ("/index.html", 200, None),
            ("/INDEX.HTML", 404, None),
            ("/index.html/more/names", 200, None),
            ("/nodefault", 403, None),
            ("/.git/config", 403, None),
            ("/a/.hidden", 403, None),
            ("/missing.html", 404, None),
            ("/docs/missing/deeper", 404, None),
            ("/../etc/passwd", 400, None),
            ("/docs/../../x", 400, None),
            ("/docs/../index.html", 200, None),
            ("/" + "a" * 300, 400, None),
        ]
        for path, status, location in cases:
            with self.subTest(path=path):
                response = site.get(path)
                self.assertEqual(response.status, status, response.head)
                if location:
                    self.assertEqual(response.header("Location"), location)
        self.assertEqual(site.get("/index.html").body, b"<h1>bundled root</h1>")

    def test_deflated_entry_sent_as_stored_or_inflated(self):
        # Long enough to go from the file system, and short enough for a buffer's piece.
        for path, text in (("/app.js", SCRIPT), ("/small.js", SMALL_SCRIPT)):
            with self.subTest(path=path):
                zipped = site.get(path, headers=[("Accept-Encoding", "gzip, deflate, br")])
                self.assertEqual(zipped.status, 200)
                self.assertEqual(zipped.header("Content-Encoding"), "gzip")
                self.assertEqual(zipped.header("Vary"), "Accept-Encoding")
                self.assertIn(zipped.header("Content-type"), ("text/javascript", "application/javascript"))
                self.assertEqual(int(zipped.header("Content-length")), len(zipped.body))
                self.assertLess(len(zipped.body), len(text) + 30)
                self.assertEqual(gzip.decompress(zipped.body), text)

                for headers in ([], [("Accept-Encoding", "br, gzip;q=0")]):
                    plain = site.get(path, headers=headers)
                    self.assertEqual(plain.status, 200)
                    self.assertIsNone(plain.header("Content-Encoding"))
                    self.assertEqual(plain.header("Vary"), "Accept-Encoding")
                    self.assertEqual(plain.header("Content-length"), str(len(text)))
                    self.assertEqual(plain.body, text)

                head = site.get(path, method="HEAD", headers=[("Accept-Encoding", "gzip")])
                self.assertEqual(head.masked_head(), zipped.masked_head())
                self.assertEqual(head.body, b"")

    def test_a_range_on_a_stored_entry_and_on_a_deflated_one(self):
        part = site.get("/media/clip.mp4", headers=[("Range", "bytes=1000000-1000099")])
        self.assertEqual(part.status, 206)
        self.assertEqual(part.header("Content-Range"), "bytes 1000000-1000099/%d" % len(VIDEO))
        self.assertEqual(part.body, VIDEO[1000000:1000100])
        self.assertEqual(site.get("/media/clip.mp4", headers=[("Range", "bytes=-10")]).body, VIDEO[-10:])
        self.assertEqual(site.get("/media/clip.mp4", headers=[("Range", "bytes=%d-" % len(VIDEO))]).status, 416)
        whole = site.get("/media/clip.mp4")
        self.assertEqual(whole.body, VIDEO)
        self.assertIsNone(whole.header("Vary"))
        last_modified = whole.header("Last-Modified")
        self.assertRegex(last_modified, HTTP_DATE_RE)

        for headers in ([], [("Accept-Encoding", "gzip")]):
            ranged = site.get("/app.js", headers=[("Range", "bytes=0-9")] + headers)
            self.assertEqual(ranged.status, 200)
            self.assertIsNone(ranged.header("Content-Range"))
        self.assertEqual(site.get("/app.js", headers=[("Range", "bytes=0-9")]).body, SCRIPT)

        # The archive's own time validates every entry.
        time.sleep(max(0.0, os.stat(site.executable).st_mtime + 1.1 - time.time()))
        self.assertEqual(site.get("/media/clip.mp4", headers=[("If-Modified-Since", last_modified)]).status, 304)
        zipped304 = site.get("/app.js", headers=[("If-Modified-Since", last_modified)])
        self.assertEqual(zipped304.status, 304)
        self.assertEqual(zipped304.header("Vary"), "Accept-Encoding")

    def test_entity_tags_come_from_the_entrys_crc_and_size(self):
        # The archive is older than a second here, so every tag is strong.
        time.sleep(max(0.0, os.stat(site.executable).st_mtime + 1.1 - time.time()))
        with zipfile.ZipFile(site.executable) as archive:
            clip = archive.getinfo("media/clip.mp4")
            script = archive.getinfo("app.js")
        stored = site.get("/media/clip.mp4")
        self.assertEqual(stored.header("ETag"), '"%x-%x"' % (clip.CRC, clip.file_size))
        plain = site.get("/app.js")
        zipped = site.get("/app.js", headers=[("Accept-Encoding", "gzip")])
        # The gzip member and the inflated bytes are two representations.
        self.assertEqual(plain.header("ETag"), '"%x-%x"' % (script.CRC, script.file_size))
        self.assertEqual(zipped.header("ETag"), '"%x-%x-gzip"' % (script.CRC, script.file_size))

        rows = [
            ("/media/clip.mp4", [("If-None-Match", stored.header("ETag"))], 304),
            ("/media/clip.mp4", [("If-None-Match", '"0-0"')], 200),
            ("/app.js", [("If-None-Match", plain.header("ETag"))], 304),
            ("/app.js", [("If-None-Match", plain.header("ETag")), ("Accept-Encoding", "gzip")], 200),
            ("/app.js", [("If-None-Match", zipped.header("ETag")), ("Accept-Encoding", "gzip")], 304),
            ("/media/clip.mp4", [("Range", "bytes=0-9"), ("If-Range", stored.header("ETag"))], 206),
            ("/media/clip.mp4", [("Range", "bytes=0-9"), ("If-Range", '"0-0"')], 200),
        ]
        for path, headers, status in rows:
            with self.subTest(path=path, headers=headers):
                answer = site.get(path, headers=headers)
                self.assertEqual(answer.status, status)
                if status == 304:
                    self.assertEqual(answer.body, b"")

    def test_precompressed_entry_and_settings_from_the_archive(self):
        wasm = site.get("/Build/game.wasm.gz", headers=[("Accept-Encoding", "gzip")])
        self.assertEqual(wasm.status, 200)
        self.assertEqual(wasm.header("Content-Encoding"), "gzip")
        self.assertEqual(wasm.header("Content-type"), "application/wasm")
        self.assertEqual(wasm.body, WASM_GZ)
        page = site.get("/index.html")
        self.assertEqual(page.header("Cross-Origin-Opener-Policy"), "same-origin")
        self.assertEqual(page.header("Cross-Origin-Embedder-Policy"), "require-corp")


def patch_both(archive, name, offset_local, offset_central, value, fmt):
    """Writes value at a field of name's local header and of its central one."""
    local = archive.find(b"PK\x03\x04")
    while local >= 0:
        name_length = struct.unpack_from("<H", archive, local + 26)[0]
        if archive[local + 30:local + 30 + name_length] == name:
            struct.pack_into(fmt, archive, local + offset_local, value)
            break
        local = archive.find(b"PK\x03\x04", local + 4)
    central = archive.find(b"PK\x01\x02")
    while central >= 0:
        name_length = struct.unpack_from("<H", archive, central + 28)[0]
        if archive[central + 46:central + 46 + name_length] == name:
            struct.pack_into(fmt, archive, central + offset_central, value)
            break
        central = archive.find(b"PK\x01\x02", central + 4)


def rename_both(archive, old, new):
    return bytearray(bytes(archive).replace(old, new))


def add(archive, name, data, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
    info.compress_type = method
    archive.writestr(info, data)


def damaged_archives():
    """(what, archive bytes, the line's ENTRY: REASON)."""
    cases = []

    def case(what, write, damage, expected):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            write(archive)
        archive = bytearray(buffer.getvalue())
        archive = damage(archive) or archive
        cases.append((what, bytes(archive), expected))

    def one(name, data=b"x", method=zipfile.ZIP_STORED):
        return lambda a: (add(a, "index.html", "<p>ok</p>"), add(a, name, data, method))

    case("a cut central directory", one("a.txt"),
         lambda a: a[:a.find(b"PK\x01\x02") + 10] + a[a.find(b"PK\x01\x02") + 30:],
         "central directory: cut short")
    case("an entry past the end", one("a.txt"),
         lambda a: struct.pack_into("<I", a, a.rfind(b"PK\x01\x02") + 42, 0x7000000),
         "a.txt: its data lies outside the archive")
    case("a local header that disagrees", one("a.txt"),
         lambda a: struct.pack_into("<I", a, a.rfind(b"PK\x03\x04") + 14, 12345),
         "a.txt: its local header disagrees with the central directory")
    case("an encrypted entry", one("a.txt"),
         lambda a: (patch_both(a, b"a.txt", 6, 8, 1, "<H")), "a.txt: encrypted")
    case("method 12", one("a.txt"), lambda a: patch_both(a, b"a.txt", 8, 10, 12, "<H"),
         "a.txt: compression method 12, neither stored nor deflated")
    case("../x", one("../x"), lambda a: None, "../x: the name leads up with ..")
    case("/x", one("/x"), lambda a: None, "/x: the name begins with / or a drive letter")
    case("C:x", one("C:x"), lambda a: None, "C:x: the name begins with / or a drive letter")
    case("a\\b", one("a\\b"), lambda a: None, "a\\b: the name holds a backslash")
    case("a NUL", one("a#b"), lambda a: rename_both(a, b"a#b", b"a\0b"),
         "a\\x00b: the name holds a NUL or a control character")
    case("a duplicate", lambda a: (add(a, "index.html", "1"), add(a, "twice", "2"), add(a, "twice", "3")),
         lambda a: None, "twice: the name is given twice")
    case("names in two letter cases", lambda a: (add(a, "Page.html", "1"), add(a, "page.HTML", "2")),
         lambda a: None, None)
    return cases


class DamagedArchives(unittest.TestCase):
    def test_each_is_refused_in_one_line_before_any_browser(self):
        import warnings
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate it is asked to write
        for what, archive, expected in damaged_archives():
            with self.subTest(what):
                launcher = Launcher()
                try:
                    with open(launcher.executable, "ab") as f:
                        f.write(archive)
                    launcher.start(wait_for_browser=False)
                    self.assertEqual(launcher.wait_exit(), 1)
                    lines = launcher.stderr().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    prefix = "velmar: the content inside %s is damaged (" % launcher.executable
                    self.assertTrue(lines[0].startswith(prefix), lines[0])
                    if expected:
                        self.assertEqual(lines[0], prefix + expected + ")")
                    self.assertEqual(launcher.browser_starts(), 0)
                finally:
                    launcher.close()

    def test_a_crc_mismatch_found_while_inflating_ends_that_connection(self):
        text = b"".join(b"line %d of a deflated page\n" % k for k in range(20000))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            add(archive, "bad.js", text, zipfile.ZIP_DEFLATED)
            add(archive, "good.js", b"fine", zipfile.ZIP_DEFLATED)
        data = bytearray(buffer.getvalue())
        patch_both(data, b"bad.js", 14, 16, zlib.crc32(text) ^ 0xFF, "<I")
        launcher = Launcher()
        self.addCleanup(launcher.close)
        with open(launcher.executable, "ab") as f:
            f.write(data)
        launcher.start()
        raw = launcher.request("GET /bad.js HTTP/1.1\r\nHost: localhost\r\n\r\n")
        head, _, body = raw.partition(b"\r\n\r\n")
        self.assertIn(b"Content-length: %d" % len(text), head)
        self.assertLess(len(body), len(text))
        # Sent as stored, the CRC in the trailer is the central directory's,
        # and the client's gzip check finds it.
        self.assertEqual(launcher.get("/good.js").body, b"fine")
        self.assertEqual(launcher.get("/good.js", headers=[("Accept-Encoding", "gzip")]).status, 200)


class SavedState(unittest.TestCase):
    def test_a_rebuilt_bundle_at_the_same_path_keeps_its_state_and_port(self):
        launcher = BundleLauncher({"index.html": "<p>first</p>"})
        self.addCleanup(launcher.close)
        launcher.start()
        first_port = launcher.port
        self.assertEqual(launcher.get("/index.html").body, b"<p>first</p>")
        self.assertEqual(launcher.stop(), 0)
        sites = os.listdir(os.path.join(launcher.data_home, "velmar", "sites"))
        self.assertEqual(len(sites), 1)
        with open(os.path.join(launcher.data_home, "velmar", "sites", sites[0], "root")) as f:
            self.assertEqual(f.read().strip(), launcher.executable)

        launcher.forget_browser()
        launcher.rebuild({"index.html": "<p>second</p>"})
        launcher.start()
        self.assertEqual(launcher.port, first_port)
        self.assertEqual(launcher.get("/index.html").body, b"<p>second</p>")
        self.assertEqual(os.listdir(os.path.join(launcher.data_home, "velmar", "sites")), sites)


class StartUpLines(unittest.TestCase):
    def test_a_bundle_without_a_default_document_at_its_top_is_told(self):
        # The archive's names are looked at, not the folder the bundle stands in.
        for files, told in [({"docs/index.html": "<p>docs</p>"}, True), ({"default.htm": "<p>top</p>"}, False)]:
            with self.subTest(sorted(files)):
                launcher = BundleLauncher(files)
                try:
                    launcher.start()
                    self.assertEqual(launcher.stop(), 0)
                    expected = ["velmar: %s has no index.html, index.htm, default.html or default.htm; "
                                "the browser will show 403 for it" % launcher.executable] if told else []
                    self.assertEqual(launcher.stderr().splitlines(), expected)
                finally:
                    launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
