#!/usr/bin/env python3
"""velmar.exe under Wine and the other names of a file: a dot-named or hidden
file or folder asked for by its 8.3 short name gets the answer of its own
name, device names and streams are missing wherever they stand in a path,
and an editor's rename-replace save goes through while the file is sent."""
import os
import socket
import unittest

import winharness as h

# Dot files that are not marked hidden, as a copied or unzipped .env or .git
# is on Windows (Wine marks them hidden unless told otherwise).
WINE_KEY = r"HKEY_CURRENT_USER\Software\Wine"
OLD = bytes((i * 13) % 251 for i in range(8 * 1024 * 1024))
NEW = b"saved by the editor"


def short_name(path):
    status, lines = h.probe("short", h.windows_path(path))
    assert status == 0 and lines, (status, lines)
    return lines[0].rsplit("\\", 1)[-1]


class Names(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        h.import_registry({WINE_KEY: {"ShowDotFiles": "Y"}})
        cls.launcher = h.Launcher({
            "index.html": b"page",
            ".env": b"SECRET=1",
            ".git/config": b"[core]",
            "private notes/inner.txt": b"below a hidden folder",
            "docs/intro.html": b"intro",
            "big.bin": OLD,
        })
        h.run_wine("cmd", "/c", "attrib", "+h", h.windows_path(os.path.join(cls.launcher.site, "private notes")))
        cls.launcher.start()
        cls.launcher.wait_for_browser()

    @classmethod
    def tearDownClass(cls):
        cls.launcher.release_browser()
        status = cls.launcher.wait_exit()
        cls.launcher.close()
        h.run_wine("reg", "delete", WINE_KEY, "/v", "ShowDotFiles", "/f", check=False)
        assert status == 0, status

    def status(self, target):
        status, _, body = h.parse_response(self.launcher.raw(f"GET {target} HTTP/1.1\r\n\r\n".encode()))
        return status, body

    def test_short_names_get_the_answer_of_the_long_name(self):
        site = self.launcher.site
        env, git, private = (short_name(os.path.join(site, name)) for name in (".env", ".git", "private notes"))
        index = short_name(os.path.join(site, "index.html"))
        self.assertNotEqual(env, ".env")
        for target, expected in [(f"/{env}", "HTTP/1.1 403 Forbidden"),
                                 (f"/{env.lower()}", "HTTP/1.1 403 Forbidden"),
                                 (f"/{git}/config", "HTTP/1.1 403 Forbidden"),
                                 (f"/{private}/inner.txt", "HTTP/1.1 403 Forbidden"),
                                 ("/.env", "HTTP/1.1 403 Forbidden"),
                                 (f"/{index}", "HTTP/1.1 200 OK")]:
            with self.subTest(target):
                self.assertEqual(self.status(target)[0], expected)

    def test_devices_and_streams_are_missing_wherever_they_stand(self):
        targets = ["/CON", "/NUL", "/COM1", "/COM1/x", "/AUX/x", "/NUL/x", "/docs/PRN/x", "/docs/lpt1",
                   "/nul.txt", "/Com1.log/x", "/AUX./x", "/CON%20/x", "/COM%C2%B9/x", "/index.html::$DATA",
                   "/index.html:stream", "/docs:x/intro.html", "/docs/intro.html:$DATA"]
        for target in targets:
            with self.subTest(target):
                self.assertEqual(self.status(target), ("HTTP/1.1 404 Not Found", b""))
        # Nothing was opened that holds the loop: the next answer comes at once.
        self.assertEqual(self.status("/docs/intro.html"), ("HTTP/1.1 200 OK", b"intro"))

    def save_during_a_send(self, how):
        """The probe's answer to an editor's save of big.bin while a stalled
        download of it is open, and the download's body."""
        big = os.path.join(self.launcher.site, "big.bin")
        with open(big, "wb") as f:
            f.write(OLD)
        with open(big + ".new", "wb") as f:
            f.write(NEW)
        with socket.create_connection(("127.0.0.1", self.launcher.port), timeout=h.REQUEST_TIMEOUT) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            s.sendall(b"GET /big.bin HTTP/1.1\r\n\r\n")
            first = s.recv(4096)
            # The download stalls here, its file open in the server.
            answer = h.probe("save", how, *(h.windows_path(big + end) for end in (".new", "", ".bak")))
            response = h.read_response(s, received=first)
        for end in (".new", ".bak"):
            if os.path.exists(big + end):
                os.remove(big + end)
        return answer, h.parse_response(response)[2]

    def test_an_editor_saves_over_a_file_while_it_is_sent(self):
        # A rename straight over the open file stays refused (error 5), as
        # Windows refuses it for any open file short of POSIX rename semantics.
        for how in ("replace-file", "rename-aside"):
            with self.subTest(how):
                answer, body = self.save_during_a_send(how)
                self.assertEqual(answer, (0, ["saved"]))
                self.assertEqual(len(body), len(OLD))
                self.assertTrue(body == OLD, "the download got the old file's bytes whole")
                self.assertEqual(self.status("/big.bin"), ("HTTP/1.1 200 OK", NEW))

if __name__ == "__main__":
    h.check_environment()
    unittest.main(verbosity=2)
