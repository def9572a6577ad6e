"""Pages of another origin cannot use the site's files: a page on a second
server (127.0.0.1, at another port) that includes a site script, fetches a
site file in no-cors mode and frames a site page gets none of them, in
headless Chromium and in firefox-esr, while the site's own page loads all
three. The second server also records the fetch metadata each browser sends
for such a fetch, so that the refusal the raw requests show is the one the
browsers meet."""

import json
import os
import re
import subprocess
import threading
import time
import unittest
from urllib.parse import parse_qs, urlparse

import firefox_driver
from velmar_harness import Launcher, LoopbackHttpServer, QuietHandler, required_program, unavailable

BROWSER_TIMEOUT = 120
SECRET = "secret-4d1e"
DATA = '{"secret": "json-8b2f"}'

# The site's files: a script and a data file that hold something, and a page
# that says, to the test's server, that it ran and who framed it.
SITE_SCRIPT = "window.siteSecret = '%s';\n" % SECRET
FRAMED_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
fetch('http://127.0.0.1:%(report)d/report?framed=' + new URLSearchParams(location.search).get('by'),
      {mode: 'no-cors'});
</script></body></html>
"""

# Uses the three files from `base` (the site's own origin, or another one's
# page naming the site) and shows what came of each as JSON in #results.
USING_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Using</title></head>
<body><p id="results">waiting</p>
<script>
const results = {};
function show(name, value) {
  results[name] = value;
  if (Object.keys(results).length === %(count)d)
    document.getElementById('results').textContent = JSON.stringify(results);
}
</script>
<script src="%(base)s/data.js" onload="show('script', window.siteSecret || 'ran without its secret')"
        onerror="show('script', 'failed')"></script>
<iframe src="%(base)s/framed.html?by=%(by)s"></iframe>
<script>
fetch('%(base)s/data.json', {mode: '%(mode)s'})
  .then((r) => r.text()).then((t) => show('fetch', t || 'nothing readable'), () => show('fetch', 'failed'));
%(probe)s
</script></body></html>
"""
# Another origin's page that opens a WebSocket to a large site file: the
# handshake carries an Origin header and, in Chromium, no fetch metadata.
WEBSOCKET_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><p id="results">waiting</p><script>
const socket = new WebSocket('ws://localhost:%d/big.bin');
const show = (what) => { document.getElementById('results').textContent = JSON.stringify({websocket: what}); };
socket.onopen = () => show('opened');
socket.onerror = () => show('failed');
</script></body></html>
"""
BIG_FILE = 16 * 1024 * 1024

# The same kind of fetch to the test's server under the site's host name,
# which is cross-site from 127.0.0.1 as the site is: what metadata it gets.
PROBE = "fetch('http://localhost:%d/probe', {mode: 'no-cors'}).finally(() => show('probed', true));"


class OtherOrigin(LoopbackHttpServer):
    """The test's second server on 127.0.0.1: the other origin's page, and
    what pages report or send to it."""

    def __init__(self):
        self.pages = {}
        self.framed = []
        self.probe_sites = []
        arrived = self.arrived = threading.Condition()
        outer = self

        class Handler(QuietHandler):
            def do_GET(self):
                url = urlparse(self.path)
                with arrived:
                    if url.path == "/report":
                        outer.framed.append(parse_qs(url.query).get("framed", [""])[0])
                    elif url.path == "/probe":
                        outer.probe_sites.append(self.headers.get("Sec-Fetch-Site"))
                    arrived.notify_all()
                body = outer.pages.get(url.path)
                self.send_response(200 if body else 204)
                if body:
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if body:
                    self.wfile.write(body)

        super().__init__(Handler)

    def wait_for(self, condition, timeout):
        with self.arrived:
            return self.arrived.wait_for(condition, timeout)


class OtherOriginsCase(unittest.TestCase):
    def setUp(self):
        self.other = OtherOrigin()
        self.addCleanup(self.other.close)
        self.site = Launcher()
        self.addCleanup(self.site.close)
        self.site.add_file("data.js", SITE_SCRIPT)
        self.site.add_file("data.json", DATA)
        self.site.add_file("framed.html", FRAMED_PAGE % {"report": self.other.port})
        with open(self.site.path("big.bin"), "wb") as f:
            f.truncate(BIG_FILE)
        self.site.start()
        site = "http://localhost:%d" % self.site.port
        self.site.add_file("own.html", USING_PAGE % {"base": site, "by": "own", "mode": "same-origin",
                                                     "probe": "", "count": 2})
        self.other.pages["/attack.html"] = (USING_PAGE % {"base": site, "by": "other", "mode": "no-cors",
                                                          "probe": PROBE % self.other.port,
                                                          "count": 3}).encode()
        self.own_url = site + "/own.html"
        self.attack_url = "http://127.0.0.1:%d/attack.html" % self.other.port

    def tearDown(self):
        self.assertEqual(self.site.stop(), 0)

    def results(self, url):
        """The #results JSON of the page as the browser shows it."""
        raise NotImplementedError

    def framed_by(self, who):
        return self.other.wait_for(lambda: who in self.other.framed, 10)

    def test_the_sites_own_page_loads_all_its_files(self):
        self.assertEqual(self.results(self.own_url), {"script": SECRET, "fetch": DATA})
        self.assertTrue(self.framed_by("own"), self.other.framed)

    def test_another_origins_page_gets_none_of_them(self):
        results = self.results(self.attack_url)
        self.assertEqual(results, {"script": "failed", "fetch": results["fetch"], "probed": True})
        # The opaque answer of a no-cors fetch is never readable; what the
        # site answers it is settled by the metadata the browser sent.
        self.assertIn(results["fetch"], ("failed", "nothing readable"))
        self.assertEqual(self.other.probe_sites, ["cross-site"])
        self.assertFalse(self.framed_by("other"), "the framed site page ran inside the other origin's page")
        # Framed or not, the site goes on serving its own pages.
        self.assertEqual(self.results(self.own_url)["script"], SECRET)


class InChromium(OtherOriginsCase):
    def setUp(self):
        self.chromium = required_program("chromium")
        super().setUp()

    def results(self, url):
        profile = os.path.join(self.site.base, "chromium-%d" % time.monotonic_ns())
        command = [self.chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--user-data-dir=" + profile,
                   "--virtual-time-budget=10000", "--dump-dom", url]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, capture_output=True, text=True, timeout=BROWSER_TIMEOUT,
                              stdin=subprocess.DEVNULL)
        found = re.search(r'<p id="results">([^<]*)</p>', done.stdout)
        if found is None or found.group(1) == "waiting":
            raise AssertionError("no results shown; got %r; %s" % (done.stdout[-1000:], done.stderr[-1000:]))
        return json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))


    def test_a_websocket_from_another_origin_gets_no_file(self):
        self.other.pages["/socket.html"] = (WEBSOCKET_PAGE % self.site.port).encode()

        def file_bytes_read():
            # Every byte of a body is read from its file (read or sendfile)
            # before it goes out: what the launcher read is what it sent.
            with open("/proc/%d/io" % self.site.proc.pid) as f:
                return int(re.search(r"^rchar: (\d+)$", f.read(), re.M).group(1))

        before = file_bytes_read()
        self.assertEqual(self.results("http://127.0.0.1:%d/socket.html" % self.other.port), {"websocket": "failed"})
        self.assertLess(file_bytes_read() - before, 64 * 1024)


class InFirefox(OtherOriginsCase):
    def setUp(self):
        self.firefox_program = firefox_driver.program()
        if self.firefox_program is None:
            unavailable("firefox-esr is not on PATH (scripts/install-deps.sh installs it as root)")
        super().setUp()
        profile = firefox_driver.make_profile(os.path.join(self.site.base, "firefox-profile"))
        self.firefox = firefox_driver.Firefox.start(profile, firefox=self.firefox_program)
        self.addCleanup(self.firefox.quit)

    def results(self, url):
        self.firefox.navigate(url)
        shown = self.firefox.wait_for(
            "const t = document.getElementById('results').textContent; return t !== 'waiting' && t;",
            timeout=BROWSER_TIMEOUT)
        return json.loads(shown)


del OtherOriginsCase

if __name__ == "__main__":
    unittest.main(verbosity=2)
