"""scripts/release.sh from a clean checkout: the stripped Linux launcher and
velmar.exe in dist/, sums that match them, and a shipped launcher that serves
its folder."""

import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from velmar_harness import Launcher, required_program, source_dir


class Release(unittest.TestCase):
    def setUp(self):
        required_program("git")
        required_program("i686-w64-mingw32-g++-win32")
        self.checkout = tempfile.mkdtemp(prefix="velmar-release-")
        self.addCleanup(shutil.rmtree, self.checkout, ignore_errors=True)
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", source_dir(), self.checkout], check=True,
                       stdin=subprocess.DEVNULL, timeout=120)

    def test_builds_stripped_programs_with_their_sums(self):
        subprocess.run(["bash", "scripts/release.sh"], cwd=self.checkout, check=True, timeout=900,
                       stdin=subprocess.DEVNULL, capture_output=True)
        dist = os.path.join(self.checkout, "dist")
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(sorted(checked.stdout.splitlines()), ["velmar.exe: OK", "velmar: OK"])
        for name, nm in (("velmar", "nm"), ("velmar.exe", "i686-w64-mingw32-nm")):
            listed = subprocess.run([nm, os.path.join(dist, name)], capture_output=True, text=True)
            self.assertIn("no symbols", listed.stderr, name)
        self.assertEqual(subprocess.run(["git", "status", "--porcelain"], cwd=self.checkout,
                                        capture_output=True, text=True).stdout, "")

        with mock.patch.dict(os.environ, VELMAR_BINARY=os.path.join(dist, "velmar")):
            launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", "<p>shipped</p>")
        launcher.start()
        self.assertEqual(launcher.get("/index.html").body, b"<p>shipped</p>")


if __name__ == "__main__":
    unittest.main(verbosity=2)
