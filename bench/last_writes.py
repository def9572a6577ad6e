"""Measures what a real browser keeps of localStorage written in its last
seconds when the launcher is ended by SIGTERM (and ends the browser in turn).

    python3 bench/last_writes.py [chromium|firefox-esr ...]

For each browser and each delay, a page stores a fresh value and says so;
the launcher gets SIGTERM that long afterwards; the next start reads the
value back. Prints one line per trial: kept or lost. Needs a built launcher
(build/velmar, or VELMAR_BINARY)."""

import os
import signal
import sys
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_site_storage as tss  # noqa: E402
import test_browser_instance as tbi  # noqa: E402

DELAYS = (0.0, 1.0, 2.0, 5.0, 10.0)

WRITE_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Write</title></head><body><script>
localStorage.setItem('velmar-last', new URLSearchParams(location.search).get('v'));
fetch('http://127.0.0.1:%d/report?status=written', {mode: 'no-cors'});
</script></body></html>
"""
READ_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Read</title></head><body><script>
fetch('http://127.0.0.1:%d/report?status=' + encodeURIComponent(String(localStorage.getItem('velmar-last'))),
      {mode: 'no-cors'}).then(() => window.close());
</script></body></html>
"""

RESULTS = []


class LastWrites:
    def measure(self):
        self.launcher.add_file("write.html", WRITE_PAGE % self.reports.port)
        self.launcher.add_file("readlast.html", READ_PAGE % self.reports.port)
        for delay in DELAYS:
            value = uuid.uuid4().hex[:12]
            count = len(self.reports.reports)
            pid = self.start("write.html?v=" + value)
            self.reports.wait(count + 1)
            tbi.time.sleep(delay)
            self.launcher.proc.send_signal(signal.SIGTERM)
            self.launcher.wait_exit(timeout=30)
            tbi.wait_until(lambda: tbi.process_gone(pid), 30, "the browser ending")
            pid = self.start("readlast.html")
            # A helper that outlived the browser would hold the site: the
            # read would then run on a temporary profile and tell nothing.
            profile = " ".join(self.launcher.browser_argv)
            if "velmar-profile-" in profile:
                raise AssertionError("the read ran on a temporary profile")
            read = self.reports.wait(count + 2)[count + 1]
            self.launcher.proc.send_signal(signal.SIGTERM)
            self.launcher.wait_exit(timeout=30)
            RESULTS.append("%-11s SIGTERM %.1f s after the write: %s"
                           % (self.program, delay, "kept" if read == value else "lost (read %s)" % read))
            print(RESULTS[-1], flush=True)


class Chromium(LastWrites, tss.ChromiumKeepsTheSite):
    def test_measure(self):
        self.measure()


class Firefox(LastWrites, tss.FirefoxKeepsTheSite):
    def test_measure(self):
        self.measure()


if __name__ == "__main__":
    wanted = sys.argv[1:] or ["chromium", "firefox-esr"]
    suite = unittest.TestSuite()
    for case in (Chromium, Firefox):
        if case.program in wanted:
            suite.addTest(case("test_measure"))
    unittest.TextTestRunner(verbosity=1).run(suite)
    print("\n".join(RESULTS))
