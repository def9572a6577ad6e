"""What a page saves survives the launcher: the site's state folder keeps the
browser profile and the port, so the second start in the same folder finds
localStorage and IndexedDB as the first left them, with headless Chromium and
Debian's firefox-esr. A second launcher in the folder while the first runs
still gets a browser instance of its own."""

import json
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

import test_browser_instance as tbi

BROWSER_TIMEOUT = 120

# Stores one value in localStorage and one in IndexedDB, then shows that both
# are stored; reports to the test's own server when one is given.
STORE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Store</title></head>
<body><p id="status">waiting</p>
<script type="module">
localStorage.setItem('velmar-saved', 'ls-7f2a');
const db = await new Promise((ok, fail) => {
  const open = indexedDB.open('velmar-test', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onsuccess = () => ok(open.result);
  open.onerror = () => fail(open.error);
});
await new Promise((ok, fail) => {
  const tx = db.transaction('kv', 'readwrite');
  tx.objectStore('kv').put('idb-93c1', 'saved');
  tx.oncomplete = ok;
  tx.onerror = () => fail(tx.error);
});
db.close();
document.getElementById('status').textContent = 'stored';
%(report)s
</script></body></html>
"""

# Reads both back and shows them.
READ_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Read</title></head>
<body><p id="status">waiting</p>
<script type="module">
const ls = localStorage.getItem('velmar-saved');
const idb = await new Promise((ok) => {
  const open = indexedDB.open('velmar-test', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => ok('open failed');
  open.onsuccess = () => {
    const get = open.result.transaction('kv').objectStore('kv').get('saved');
    get.onsuccess = () => ok(String(get.result));
    get.onerror = () => ok('get failed');
  };
});
document.getElementById('status').textContent = 'ls=' + ls + ' idb=' + idb;
%(report)s
</script></body></html>
"""

# Headless Chromium that stays open until the test ends it.
CHROMIUM_STAYING = tbi.SHELL_START + """{record}exec '{chromium}' --headless --disable-gpu --disable-background-networking {sandbox} "$@"
"""


REPORT = ("await fetch('http://127.0.0.1:%d/report?status=' + "
          "encodeURIComponent(document.getElementById('status').textContent), {mode: 'no-cors'});")


class ReportServer:
    """A loopback server of the test's own that collects what pages report."""

    def __init__(self):
        reports = self.reports = []
        arrived = self.arrived = threading.Condition()

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                query = parse_qs(urlparse(self.path).query)
                with arrived:
                    reports.append(query.get("status", [""])[0])
                    arrived.notify_all()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait(self, count, timeout=BROWSER_TIMEOUT):
        """The first `count` reports, once they have arrived."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.reports) >= count, timeout):
                raise AssertionError("%d page reports expected, %r arrived" % (count, self.reports))
            return self.reports[:count]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SiteStorageCase(tbi.FoundBrowserCase):
    """Starts of a real browser, found on PATH under `program`, in one site folder."""

    program = None

    def setUp(self):
        super().setUp()
        self.reports = ReportServer()
        self.addCleanup(self.reports.close)
        report = REPORT % self.reports.port
        self.launcher.add_file("store.html", STORE_PAGE % {"report": report})
        self.launcher.add_file("read.html", READ_PAGE % {"report": report})

    def browser_script(self):
        raise NotImplementedError

    def start(self, page, launcher_env=None):
        record = os.path.join(self.launcher.state, "browser-args")
        if os.path.exists(record):
            os.remove(record)
        self.add_program(self.program, self.browser_script())
        self.launcher.start(page, registry="", env=dict(self.env(), **(launcher_env or {})))
        return self.launcher.browser_pid()

    def end_browser(self, pid):
        """Closes the browser the way a desktop does at logout, and waits for the launcher."""
        os.kill(pid, signal.SIGTERM)
        tbi.wait_until(lambda: tbi.process_gone(pid), 60, "the browser ending")
        self.assertEqual(self.launcher.wait_exit(timeout=30), 0, self.launcher.stderr())
        self.assertNotIn("velmar:", self.launcher.stderr())

    def two_starts(self):
        """Stores at the first start, reads at the second; both reports and both ports."""
        pid = self.start("store.html")
        first_port = self.launcher.port
        self.assertEqual(self.reports.wait(1), ["stored"])
        self.end_browser(pid)
        pid = self.start("read.html")
        second_port = self.launcher.port
        read = self.reports.wait(2)[1]
        self.end_browser(pid)
        return read, first_port, second_port


class ChromiumKeepsTheSite(SiteStorageCase):
    program = "chromium"

    def setUp(self):
        super().setUp()
        self.chromium = tbi.real_chromium()
        if self.chromium is None:
            message = "chromium is not on PATH (scripts/install-deps.sh installs it as root)"
            if os.environ.get("CI") == "true":
                self.fail(message)
            self.skipTest(message)

    def browser_script(self):
        # The test's own wrapper runs Chromium without its sandbox as root,
        # where Chromium refuses to start with it; the launcher never adds it.
        sandbox = "--no-sandbox" if os.geteuid() == 0 else ""
        return CHROMIUM_STAYING.format(record=self.record(), chromium=self.chromium, sandbox=sandbox)

    def test_saved_data_and_port_survive_the_next_start(self):
        read, first_port, second_port = self.two_starts()
        self.assertEqual(read, "ls=ls-7f2a idb=idb-93c1")
        self.assertEqual(first_port, second_port)

    def test_second_launcher_in_the_folder_gets_its_own_instance_and_quits_with_it(self):
        first_pid = self.start("store.html")
        first_port = self.launcher.port
        site_profile = self.profile_arg(self.launcher.browser_argv)
        self.assertEqual(self.reports.wait(1), ["stored"])

        os.remove(os.path.join(self.launcher.state, "browser-args"))
        env = dict(os.environ, VELMAR_REGISTRY=self.launcher.registry_path,
                   XDG_DATA_HOME=self.launcher.data_home, **self.env())
        second = subprocess.Popen([self.launcher.executable, "read.html"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        argv = self.launcher.wait_for_browser()
        temporary = self.profile_arg(argv, temporary_of=second.pid)
        self.assertNotEqual(self.launcher.port, first_port)
        # Its own profile: the first one's saved data is not there.
        self.assertEqual(self.reports.wait(2)[1], "ls=null idb=undefined")
        second_pid = self.launcher.browser_pid()
        os.kill(second_pid, signal.SIGTERM)
        self.assertEqual(second.wait(timeout=60), 0)
        self.assertFalse(os.path.exists(temporary))

        self.assertTrue(self.launcher.running(), "the first launcher ended with the second")
        self.assertFalse(tbi.process_gone(first_pid))
        self.end_browser(first_pid)
        self.assertTrue(os.path.isdir(site_profile))


if __name__ == "__main__":
    unittest.main(verbosity=2)
