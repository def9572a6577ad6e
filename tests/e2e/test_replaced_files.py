"""A site updated with copies that keep their dates: headless Chromium shows
a page, its script is replaced by a copy with an older modification time (as
`cp -p`, `unzip` and `rsync -t` leave it), and a reload on the same profile
shows the new script."""

import json
import os
import re
import shutil
import subprocess
import time
import unittest

from velmar_harness import Launcher, required_program

BROWSER_TIMEOUT = 120
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="course.js"></script></head>
<body><p id="results">waiting</p><script>
document.getElementById('results').textContent = JSON.stringify({version: window.courseVersion});
</script></body></html>
"""


class ReplacedScript(unittest.TestCase):
    def setUp(self):
        self.chromium = required_program("chromium")
        self.site = Launcher()
        self.addCleanup(self.site.close)
        self.site.add_file("index.html", PAGE)
        self.site.add_file("course.js", "window.courseVersion = 1;\n", mtime=time.time() - 3600)
        self.site.start()
        self.profile = os.path.join(self.site.base, "chromium-profile")

    def tearDown(self):
        self.assertEqual(self.site.stop(), 0)

    def shown(self):
        command = [self.chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--user-data-dir=" + self.profile,
                   "--virtual-time-budget=5000", "--dump-dom", "http://localhost:%d/index.html" % self.site.port]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, capture_output=True, text=True, timeout=BROWSER_TIMEOUT,
                              stdin=subprocess.DEVNULL)
        found = re.search(r'<p id="results">([^<]*)</p>', done.stdout)
        if found is None or found.group(1) == "waiting":
            raise AssertionError("no results shown; got %r; %s" % (done.stdout[-1000:], done.stderr[-1000:]))
        return json.loads(found.group(1).replace("&quot;", '"'))

    def test_a_reload_shows_the_script_copied_over_with_an_older_date(self):
        self.assertEqual(self.shown(), {"version": 1})
        # Version 2, made a day before version 1 was, copied over it as cp -p does.
        staged = self.site.add_file("staged/course.js", "window.courseVersion = 2;\n", mtime=time.time() - 86400)
        subprocess.run(["cp", "-p", staged, self.site.path("course.js")], check=True)
        self.assertEqual(self.shown(), {"version": 2})


if __name__ == "__main__":
    unittest.main(verbosity=2)
