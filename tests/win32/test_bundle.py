#!/usr/bin/env python3
"""velmar.exe as a bundle under Wine, checked with curl: the content that
scripts/bundle.sh appended is served (names in either letter case, as
Windows names are), deflated entries as gzip or inflated, a range on a stored
one; the same bundle signed afterwards (a certificate table appended and
named in the PE header, as a signer does) still serves; a damaged one is
refused in one line with status 1."""
import gzip
import os
import random
import struct
import subprocess
import tempfile
import unittest

import winharness as h

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = "".join("var v%d = %d;\n" % (k, k * 13) for k in range(4000)).encode()
VIDEO = random.Random(3).randbytes(600 * 1024)
FILES = {"index.html": b"<p>bundled for Windows</p>", "js/app.js": SCRIPT, "media/clip.webm": VIDEO,
         "docs/index.html": b"<p>docs</p>"}


def make_bundle(folder):
    content = os.path.join(folder, "content")
    for name, data in FILES.items():
        path = os.path.join(content, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    env = dict(os.environ, VELMAR_LAUNCHER_EXE=h.VELMAR_EXE, BUNDLE_OUT=folder)
    env.pop("VELMAR_LAUNCHER", None)
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "bundle.sh"), content, "velmar"], env=env,
                   check=True, capture_output=True, timeout=120)
    with open(os.path.join(folder, "velmar.exe"), "rb") as f:
        return f.read()


def signed(program):
    """The program with a certificate table appended as a signer appends
    one: the file padded to 8 bytes, a WIN_CERTIFICATE (length, revision
    2.0, type PKCS#7) and the table's offset and size in data directory 4."""
    data = bytearray(program)
    data += b"\0" * (-len(data) % 8)
    table = len(data)
    blob = b"\x30\x82" + bytes(range(256)) * 4
    certificate = struct.pack("<IHH", 8 + len(blob), 0x0200, 0x0002) + blob
    certificate += b"\0" * (-len(certificate) % 8)
    data += certificate
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    struct.pack_into("<II", data, directories + 4 * 8, table, len(certificate))
    return bytes(data)


def curl(launcher, path, *args):
    done = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "30", "-D", "-", *args,
                           "http://127.0.0.1:%d%s" % (launcher.port, path)], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("curl %s failed: %s" % (path, done.stderr.decode()))
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        headers[name.lower()] = value
    return lines[0], headers, body


class Bundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmar-win32-bundle-")
        cls.bundle = make_bundle(cls.folder)

    def serve(self, program):
        launcher = h.Launcher()
        self.addCleanup(launcher.close)
        with open(os.path.join(launcher.site, "velmar.exe"), "wb") as f:
            f.write(program)
        launcher.start()
        launcher.wait_for_browser()
        return launcher

    def check_serves(self, launcher):
        status, _, body = curl(launcher, "/INDEX.HTML")
        self.assertEqual((status, body), ("HTTP/1.1 200 OK", FILES["index.html"]))
        status, headers, _ = curl(launcher, "/docs")
        self.assertEqual(headers.get("location"), "http://localhost:%d/docs/index.html" % launcher.port)
        status, headers, body = curl(launcher, "/js/app.js", "-H", "Accept-Encoding: gzip")
        self.assertEqual(headers.get("content-encoding"), "gzip")
        self.assertEqual(headers.get("vary"), "Accept-Encoding")
        self.assertEqual(gzip.decompress(body), SCRIPT)
        status, headers, body = curl(launcher, "/js/app.js")
        self.assertNotIn("content-encoding", headers)
        self.assertEqual((headers.get("content-length"), body), (str(len(SCRIPT)), SCRIPT))
        status, headers, body = curl(launcher, "/media/clip.webm", "-H", "Range: bytes=500000-500099")
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        self.assertEqual(body, VIDEO[500000:500100])
        self.assertEqual(curl(launcher, "/media/clip.webm")[2], VIDEO)
        self.assertEqual(curl(launcher, "/nothing.html")[0], "HTTP/1.1 404 Not Found")

    def test_bundle_serves_its_content(self):
        launcher = self.serve(self.bundle)
        self.check_serves(launcher)
        launcher.release_browser()
        self.assertEqual(launcher.wait_exit(), 0)

    def test_bundle_signed_after_bundling_still_serves(self):
        self.check_serves(self.serve(signed(self.bundle)))

    def test_damaged_bundle_is_refused_in_one_line(self):
        data = bytearray(self.bundle)
        central = data.rfind(b"PK\x01\x02")
        struct.pack_into("<H", data, central + 10, 12)
        launcher = h.Launcher()
        self.addCleanup(launcher.close)
        with open(os.path.join(launcher.site, "velmar.exe"), "wb") as f:
            f.write(data)
        with tempfile.TemporaryFile() as errors:
            launcher.start(stderr=errors)
            self.assertEqual(launcher.wait_exit(), 1)
            errors.seek(0)
            lines = [line for line in errors.read().decode("latin-1").splitlines() if line.startswith("velmar:")]
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^velmar: the content inside .*velmar\.exe is damaged \(.+: compression method 12,")
        self.assertFalse(os.path.exists(os.path.join(launcher.browser_dir, "commandline.txt")))


if __name__ == "__main__":
    h.check_environment()
    unittest.main(verbosity=2)
