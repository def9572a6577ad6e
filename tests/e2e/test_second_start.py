"""A second start in a folder whose launcher still runs joins it: the running
browser opens a second window on the site's own origin, where the saved data
is, the second launcher quits with status 0, and the first one lives until
the last window closes. Real Chromium and firefox-esr windows on an X server
of the test's own (and, for Firefox, whose remote goes over D-Bus, a session
bus of its own)."""

import os
import signal
import subprocess
import unittest

import test_browser_instance as tbi
from test_site_storage import ReportServer
from velmar_harness import required_program

BROWSER_TIMEOUT = 120

# Stores the site's data, reports, and closes its window once the test puts
# close-now.txt in the folder.
FIRST_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>First</title></head>
<body><script type="module">
localStorage.setItem('velmar-saved', 'ls-51d0');
await new Promise((ok, fail) => {
  const open = indexedDB.open('velmar-second', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => fail(open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', 'readwrite');
    tx.objectStore('kv').put('idb-8e42', 'saved');
    tx.oncomplete = () => { open.result.close(); ok(); };
  };
});
await fetch('http://127.0.0.1:%(report)d/report?status=' + encodeURIComponent('stored on ' + location.port),
            {mode: 'no-cors'});
for (;;) {
  await new Promise((ok) => setTimeout(ok, 200));
  if ((await fetch('close-now.txt', {cache: 'no-store'})).ok) window.close();
}
</script></body></html>
"""

# Reads the data back, reports what it found and where, and closes its window.
SECOND_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Second</title></head>
<body><script type="module">
const ls = localStorage.getItem('velmar-saved');
const idb = await new Promise((ok) => {
  const open = indexedDB.open('velmar-second', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => ok('open failed');
  open.onsuccess = () => {
    const get = open.result.transaction('kv').objectStore('kv').get('saved');
    get.onsuccess = () => { ok(String(get.result)); open.result.close(); };
    get.onerror = () => ok('get failed');
  };
});
await fetch('http://127.0.0.1:%(report)d/report?status=' +
            encodeURIComponent('ls=' + ls + ' idb=' + idb + ' on ' + location.port), {mode: 'no-cors'});
window.close();
</script></body></html>
"""

CHROMIUM = tbi.SHELL_START + """{record}exec '{chromium}' --disable-gpu --disable-background-networking {sandbox} "$@"
"""

# Lets a page close its window, as Chromium does for a window with one page.
FIREFOX = tbi.SHELL_START + """{record}profile=''
previous=''
for arg in "$@"; do
  [ "$previous" = --profile ] && profile="$arg"
  previous="$arg"
done
[ -n "$profile" ] && printf 'user_pref("%s", %s);\\n' dom.allow_scripts_to_close_windows true >> "$profile/user.js"
exec '{firefox}' "$@"
"""


class OwnProcess:
    """A helper program of the test's, ended by its pid at clean-up."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)

    def first_line(self):
        line = self.proc.stdout.readline().decode().strip()
        if not line:
            raise AssertionError("%r said nothing" % self.proc.args)
        return line

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class SecondStartCase(tbi.FoundBrowserCase):
    program = None

    def setUp(self):
        super().setUp()
        xvfb = required_program("Xvfb")
        server = OwnProcess([xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        self.addCleanup(server.close)
        self.display = ":" + server.first_line()
        self.reports = ReportServer()
        self.addCleanup(self.reports.close)
        self.launcher.add_file("first.html", FIRST_PAGE % {"report": self.reports.port})
        self.launcher.add_file("second.html", SECOND_PAGE % {"report": self.reports.port})
        self.add_program(self.program, self.browser_script())

    def browser_script(self):
        raise NotImplementedError

    def launcher_env(self):
        return self.env(DISPLAY=self.display)

    def second_launcher(self, page):
        env = dict(os.environ, VELMAR_REGISTRY=self.launcher.registry_path,
                   XDG_DATA_HOME=self.launcher.data_home, **self.launcher_env())
        env.pop("BROWSER", None)
        second = subprocess.Popen([self.launcher.executable, page], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        return second

    def test_a_second_start_opens_a_window_of_the_running_browser_with_the_sites_data(self):
        self.launcher.start("first.html", registry="", env=self.launcher_env())
        browser = self.launcher.browser_pid()
        port = self.launcher.port
        self.assertEqual(self.reports.wait(1), ["stored on %d" % port])

        second = self.second_launcher("second.html")
        out, err = second.communicate(timeout=60)
        self.assertEqual((second.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.reports.wait(2)[1], "ls=ls-51d0 idb=idb-8e42 on %d" % port)

        # The second window closed itself; the first one and its launcher stay.
        self.assertTrue(self.launcher.running(), self.launcher.stderr())
        self.assertFalse(tbi.process_gone(browser))
        self.launcher.add_file("close-now.txt", "close")
        tbi.wait_until(lambda: tbi.process_gone(browser), 60, "the browser ending with its last window")
        self.assertEqual(self.launcher.wait_exit(timeout=30), 0)
        self.assertNotIn("velmar:", self.launcher.stderr())


class ChromiumWindows(SecondStartCase):
    program = "chromium"

    def browser_script(self):
        sandbox = "--no-sandbox" if os.geteuid() == 0 else ""
        return CHROMIUM.format(record=self.record(), chromium=required_program("chromium"), sandbox=sandbox)


class FirefoxWindows(SecondStartCase):
    program = "firefox-esr"

    def setUp(self):
        super().setUp()
        bus = OwnProcess([required_program("dbus-daemon"), "--session", "--nofork", "--print-address=1"])
        self.addCleanup(bus.close)
        self.bus = bus.first_line()

    def browser_script(self):
        return FIREFOX.format(record=self.record(), firefox=required_program("firefox-esr"))

    def launcher_env(self):
        return self.env(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus)

    def restore_bar_count(self):
        """What the profile's prefs.js says of the "Open previous tabs?" bar:
        Firefox counts its starts up to the one that shows it (1, then 2)."""
        profile = os.path.join(os.path.dirname(self.launcher.browser_log_path()), "profile-firefox")
        with open(os.path.join(profile, "prefs.js")) as f:
            for line in f:
                if '"browser.startup.couldRestoreSession.count"' in line:
                    return int(line.rsplit(",", 1)[1].strip(" );\n"))
        return None

    def test_no_restore_bar_at_later_starts_after_a_close_or_a_sigterm(self):
        reports = 0
        for ending in ("close", "close", "sigterm", "close"):
            with self.subTest(start=reports + 1, ending=ending):
                self.launcher.forget_browser()
                self.launcher.start("second.html" if ending == "close" else "first.html", registry="",
                                    env=self.launcher_env())
                reports += 1
                self.reports.wait(reports)
                if ending == "sigterm":
                    self.launcher.proc.send_signal(signal.SIGTERM)
                    self.assertEqual(self.launcher.wait_exit(timeout=30), -signal.SIGTERM)
                else:
                    self.assertEqual(self.launcher.wait_exit(timeout=60), 0)
                self.assertIn(self.restore_bar_count(), (None, -1))


del SecondStartCase

if __name__ == "__main__":
    unittest.main(verbosity=2)
