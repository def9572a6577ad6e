"""What a page saves survives the launcher: the site's state folder keeps the
browser profile and the port, so the second start in the same folder finds
localStorage and IndexedDB as the first left them, with headless Chromium and
Debian's firefox-esr, also in a folder named outside ASCII started without a
locale. A second launcher whose browser refuses to join the first one's
gets a browser instance of its own (test_second_start.py has the join)."""

import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest
from urllib.parse import parse_qs, urlparse

import test_browser_instance as tbi
from velmar_harness import Launcher, LoopbackHttpServer, QuietHandler, required_program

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

# Counts its visits in localStorage and in IndexedDB, and shows the count
# with the one IndexedDB held from the visit before.
COUNT_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Count</title></head>
<body><p id="status">waiting</p>
<script type="module">
const visits = Number(localStorage.getItem('visits') || 0) + 1;
localStorage.setItem('visits', String(visits));
const before = await new Promise((ok) => {
  const open = indexedDB.open('velmar-count', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => ok('open failed');
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', 'readwrite');
    const store = tx.objectStore('kv');
    const get = store.get('visits');
    let value = 'get failed';
    get.onsuccess = () => { value = String(get.result); store.put(visits, 'visits'); };
    tx.oncomplete = () => ok(value);
    tx.onerror = () => ok('write failed');
  };
});
document.getElementById('status').textContent = 'visits=' + visits + ' idb=' + before;
%(report)s
</script></body></html>
"""

# Says that it is shown, and stays.
STAY_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Stay</title></head>
<body><script>fetch('http://127.0.0.1:%d/report?status=shown', {mode: 'no-cors'});</script></body></html>
"""

# Headless Firefox on the profile the launcher gives it. Only for the test:
# the session store is written every half second, so that the test can read
# which tabs are open while Firefox runs, and the page may close its window.
FIREFOX = tbi.SHELL_START + """{record}profile=''
previous=''
for arg in "$@"; do
  [ "$previous" = --profile ] && profile="$arg"
  previous="$arg"
done
[ -n "$profile" ] && printf 'user_pref("%s", %s);\\n' browser.sessionstore.interval 500 \\
  dom.allow_scripts_to_close_windows true >> "$profile/prefs.js"
exec '{firefox}' --headless "$@"
"""

# Headless Chromium that stays open until the test ends it.
CHROMIUM_STAYING = tbi.SHELL_START + """{record}exec '{chromium}' --headless --disable-gpu --disable-background-networking {sandbox} "$@"
"""


# Then the page closes its window, as a user would: Chromium lets a script
# close a window whose history holds one page, the test's Firefox is set to.
REPORT = ("await fetch('http://127.0.0.1:%d/report?status=' + "
          "encodeURIComponent(document.getElementById('status').textContent), {mode: 'no-cors'});\n"
          "window.close();")


class ReportServer(LoopbackHttpServer):
    """A loopback server of the test's own that collects what pages report."""

    def __init__(self):
        reports = self.reports = []
        arrived = self.arrived = threading.Condition()

        class Handler(QuietHandler):
            def do_GET(self):
                query = parse_qs(urlparse(self.path).query)
                with arrived:
                    reports.append(query.get("status", [""])[0])
                    arrived.notify_all()
                self.send_response(204)
                self.end_headers()

        super().__init__(Handler)

    def wait(self, count, timeout=BROWSER_TIMEOUT):
        """The first `count` reports, once they have arrived."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.reports) >= count, timeout):
                raise AssertionError("%d page reports expected, %r arrived" % (count, self.reports))
            return self.reports[:count]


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
        self.launcher.add_file("stay.html", STAY_PAGE % self.reports.port)
        self.launcher.add_file("count.html", COUNT_PAGE % {"report": report})

    def browser_script(self):
        raise NotImplementedError

    def start(self, page, launcher_env=None, bare=False):
        self.launcher.forget_browser()
        self.add_program(self.program, self.browser_script())
        env = {"PATH": self.bin, "HOME": self.home, "DISPLAY": ""} if bare else dict(self.env(), **(launcher_env or {}))
        self.launcher.start(page, registry="", env=env, bare=bare)
        return self.launcher.browser_pid()

    def end_browser(self, pid, closes_itself=True):
        """Waits for the browser whose page closed its window, or closes it
        the way a desktop does at logout; then waits for the launcher."""
        if not closes_itself:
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

class NonAsciiFolder:
    """For a browser's case: a folder named outside ASCII, started without a locale."""

    def test_a_folder_named_outside_ascii_keeps_its_data_without_a_locale(self):
        """Started as a desktop entry may start it: no LANG, no LC_*."""
        self.launcher.move_to("Zähler été")
        for visit in (1, 2, 3):
            pid = self.start("count.html", bare=True)
            self.assertEqual(self.reports.wait(visit)[visit - 1],
                             "visits=%d idb=%s" % (visit, visit - 1 if visit > 1 else "undefined"))
            self.end_browser(pid)
        [site] = os.listdir(os.path.join(self.launcher.data_home, "velmar", "sites"))
        self.assertRegex(site, r"\AZ_hler__t_-[0-9a-f]{16}\Z")


class ChromiumKeepsTheSite(NonAsciiFolder, SiteStorageCase):
    program = "chromium"

    def setUp(self):
        super().setUp()
        self.chromium = required_program("chromium")

    def browser_script(self):
        # The test's own wrapper runs Chromium without its sandbox as root,
        # where Chromium refuses to start with it; the launcher never adds it.
        sandbox = "--no-sandbox" if os.geteuid() == 0 else ""
        return CHROMIUM_STAYING.format(record=self.record(), chromium=self.chromium, sandbox=sandbox)

    def test_saved_data_and_port_survive_the_next_start(self):
        read, first_port, second_port = self.two_starts()
        self.assertEqual(read, "ls=ls-7f2a idb=idb-93c1")
        self.assertEqual(first_port, second_port)

    def test_a_run_on_a_one_off_port_leaves_the_saved_data_to_the_next_start(self):
        pid = self.start("store.html")
        kept = self.launcher.port
        self.assertEqual(self.reports.wait(1), ["stored"])
        self.end_browser(pid)

        with socket.socket() as holder:
            # The last run's connections may wait in TIME_WAIT on the port.
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", kept))
            holder.listen(1)
            pid = self.start("read.html")
            self.assertNotEqual(self.launcher.port, kept)
            self.assertEqual(self.reports.wait(2)[1], "ls=null idb=undefined")
            tbi.wait_until(lambda: tbi.process_gone(pid), 60, "the browser ending")
            self.assertEqual(self.launcher.wait_exit(timeout=30), 0, self.launcher.stderr())
            self.assertIn("velmar: port %d, where this site keeps its saved data, is in use" % kept,
                          self.launcher.stderr())

        pid = self.start("read.html")
        self.assertEqual(self.launcher.port, kept)
        self.assertEqual(self.reports.wait(3)[2], "ls=ls-7f2a idb=idb-93c1")
        self.end_browser(pid)

    def test_an_unwritable_data_home_is_said_and_a_temporary_profile_serves(self):
        blocker = os.path.join(self.launcher.base, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("a file where the data home's parent should be\n")
        pid = self.start("store.html", launcher_env={"XDG_DATA_HOME": os.path.join(blocker, "data")})
        self.profile_arg(self.launcher.browser_argv, temporary_of=self.launcher.proc.pid)
        self.assertEqual(self.reports.wait(1), ["stored"])
        tbi.wait_until(lambda: tbi.process_gone(pid), 60, "the browser ending")
        self.assertEqual(self.launcher.wait_exit(timeout=30), 0, self.launcher.stderr())
        notes = [line for line in self.launcher.stderr().splitlines() if line.startswith("velmar:")]
        self.assertEqual(notes, ["velmar: cannot keep this site's saved data (%s/data/velmar/sites: Not a directory); "
                                 "this run uses a temporary profile" % blocker])

    def test_a_second_launcher_whose_browser_refuses_the_window_gets_its_own_instance_and_says_so(self):
        # Headless Chromium cannot hand a window to the instance that holds
        # the profile, and refuses it.
        first_pid = self.start("stay.html")
        first_port = self.launcher.port
        site_profile = self.profile_arg(self.launcher.browser_argv)
        self.assertEqual(self.reports.wait(1), ["shown"])

        env = dict(os.environ, VELMAR_REGISTRY=self.launcher.registry_path,
                   XDG_DATA_HOME=self.launcher.data_home, **self.env())
        second = subprocess.Popen([self.launcher.executable, "read.html"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        tbi.wait_until(lambda: self.launcher.browser_starts() == 3, 60, "the second launcher's own browser")
        argv = self.launcher.wait_for_browser()
        temporary = self.profile_arg(argv, temporary_of=second.pid)
        self.assertNotEqual(self.launcher.port, first_port)
        # Its own profile: the first one's saved data is not there.
        self.assertEqual(self.reports.wait(2)[1], "ls=null idb=undefined")
        # Its page closed its window: the second launcher ends with it.
        self.assertEqual(second.wait(timeout=60), 0)
        self.assertEqual(second.stderr.read().decode().splitlines(),
                         ["velmar: this site is open already (PID %d); this window runs without its saved data"
                          % self.launcher.proc.pid])
        second.stderr.close()
        self.assertFalse(os.path.exists(temporary))

        self.assertTrue(self.launcher.running(), "the first launcher ended with the second")
        self.assertFalse(tbi.process_gone(first_pid))
        self.end_browser(first_pid, closes_itself=False)
        self.assertTrue(os.path.isdir(site_profile))


class RememberedPort(unittest.TestCase):
    """The port of the site's first start comes back at every start in the
    folder, also with the browser named in the registry file. A run while
    another program holds it uses a port of its own, says so, and leaves the
    remembered one as it was."""

    def port_file(self, launcher):
        sites = os.path.join(launcher.data_home, "velmar", "sites")
        [site] = os.listdir(sites)
        return os.path.join(sites, site, "port")

    def run_once(self, launcher):
        launcher.forget_browser()
        launcher.start()
        port = launcher.port
        self.assertEqual(launcher.stop(), 0)
        return port

    def test_a_held_port_gives_a_one_off_port_and_the_next_start_is_back(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        launcher.add_file("index.html", "<p>site</p>")
        first = self.run_once(launcher)
        self.assertEqual(self.run_once(launcher), first)
        self.assertEqual(launcher.stderr(), "")

        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with self.subTest(held_on=address), socket.socket(family) as holder:
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind((address, first))
                holder.listen(1)
                other = self.run_once(launcher)
                self.assertNotEqual(other, first)
                self.assertEqual(launcher.stderr(),
                                 "velmar: port %d, where this site keeps its saved data, is in use; "
                                 "this run uses port %d without that data\n" % (first, other))
                with open(self.port_file(launcher)) as f:
                    self.assertEqual(f.read(), "%d\n" % first)
        self.assertEqual(self.run_once(launcher), first)

    def test_a_port_file_with_blanks_around_its_number_is_read(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        self.run_once(launcher)
        with socket.socket() as spare:
            spare.bind(("127.0.0.1", 0))
            wanted = spare.getsockname()[1]
        for text in (" %d \r\n", "\n%d\n\n", "%d"):
            with self.subTest(text=text):
                with open(self.port_file(launcher), "w") as f:
                    f.write(text % wanted)
                self.assertEqual(self.run_once(launcher), wanted)
                with open(self.port_file(launcher), newline="") as f:
                    self.assertEqual(f.read(), text % wanted, "a port it holds is not written again")


def mozlz4(data):
    """The bytes of a Firefox "mozLz40" file: a magic, the size, one LZ4 block."""
    if data[:8] != b"mozLz40\0":
        raise ValueError("not a mozLz40 file")
    size = int.from_bytes(data[8:12], "little")
    src, out, i = data[12:], bytearray(), 0
    while i < len(src):
        token = src[i]
        i += 1
        length = token >> 4
        if length == 15:
            while True:
                more = src[i]
                i += 1
                length += more
                if more != 255:
                    break
        out += src[i:i + length]
        i += length
        if i >= len(src):
            break
        offset = src[i] | (src[i + 1] << 8)
        i += 2
        length = token & 15
        if length == 15:
            while True:
                more = src[i]
                i += 1
                length += more
                if more != 255:
                    break
        length += 4
        for _ in range(length):
            out.append(out[-offset])
    if len(out) != size:
        raise ValueError("cut short")
    return bytes(out)


class FirefoxKeepsTheSite(NonAsciiFolder, SiteStorageCase):
    program = "firefox-esr"

    def setUp(self):
        super().setUp()
        self.firefox = required_program("firefox-esr")

    def browser_script(self):
        return FIREFOX.format(record=self.record(), firefox=self.firefox)

    def profile(self):
        argv = self.launcher.browser_argv
        self.assertIn("--new-instance", argv)
        return argv[argv.index("--profile") + 1]

    def open_tabs(self, profile):
        """The URLs of the open tabs, as Firefox's running session store lists them."""
        path = os.path.join(profile, "sessionstore-backups", "recovery.jsonlz4")
        try:
            with open(path, "rb") as f:
                session = json.loads(mozlz4(f.read()))
        except (OSError, ValueError):
            return None
        return [tab["entries"][tab.get("index", len(tab["entries"])) - 1]["url"] if tab.get("entries") else ""
                for window in session.get("windows", []) for tab in window.get("tabs", [])]

    def test_a_new_profile_opens_the_content_alone(self):
        pid = self.start("stay.html")
        profile = self.profile()
        self.assertEqual(self.reports.wait(1), ["shown"])
        url = self.launcher.url("/stay.html")
        tabs = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            tabs = self.open_tabs(profile)
            if tabs and url in tabs and all(t and t != "about:blank" for t in tabs):
                break
            time.sleep(0.2)
        self.assertEqual(tabs, [url])
        with open(os.path.join(profile, "user.js")) as f:
            self.assertIn('user_pref("datareporting.policy.firstRunURL", "");', f.read())
        self.end_browser(pid, closes_itself=False)

    def test_saved_data_and_port_survive_the_next_start(self):
        read, first_port, second_port = self.two_starts()
        self.assertEqual(read, "ls=ls-7f2a idb=idb-93c1")
        self.assertEqual(first_port, second_port)


if __name__ == "__main__":
    unittest.main(verbosity=2)
