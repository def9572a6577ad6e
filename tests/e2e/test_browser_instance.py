"""The browser the launcher finds itself, when the registry file names none:
a dedicated Chromium instance on the site's own profile folder that lives as
long as its window (a temporary one while another launcher holds the site),
the serving that outlasts a browser which hands the page over and ends at
once, and warning boxes shown as real dialogs."""

import os
import re
import signal
import subprocess
import time
import unittest

from velmar_harness import Launcher, browser_section, required_program
from velmar_testkit import fake_browser_script, record_start, write_program

BROWSER_TIMEOUT = 120

# The test's PATH holds only its own programs; the scripts use the system's.
SHELL_START = "#!/bin/sh\nPATH=/usr/bin:/bin\nexport PATH\n"

# Headless Chromium that prints the page once it has loaded and settled, then
# ends, as a window that the user closes after reading it.
CHROMIUM_WRAPPER = SHELL_START + """{record}exec '{chromium}' --headless --disable-gpu --disable-background-networking {sandbox} \\
  --virtual-time-budget=15000 --dump-dom "$@"
"""

# A browser that hands the URL to some other process and ends at once.
HANDING_OVER_BROWSER = SHELL_START + """{record}sleep {seconds}
exit 0
"""

# A browser that hands the page to a child of its own and ends at once: the
# child (one process throughout) asks for the page three times, with pauses
# longer than the idle time, writes each status to child-answers, says
# "done" after a last pause and ends a second later.
HANDING_OVER_TO_A_CHILD = SHELL_START + """{record}for url; do :; done
/usr/bin/python3 - "$url" '{state}' {pause} <<'CHILD' > /dev/null 2>&1 &
import sys, time, urllib.request
url, state, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({{}}))
for wait in (0.2, pause, pause):
    time.sleep(wait)
    with opener.open(url + "index.html", timeout=10) as answer, open(state + "/child-answers", "a") as out:
        out.write("%d\\n" % answer.status)
time.sleep(pause)
open(state + "/child-done", "w").close()
time.sleep(1)
CHILD
exit 0
"""

# A dialog that stays up until the test dismisses it.
FAKE_DIALOG = SHELL_START + """state='{state}'
: > "$state/dialog-args.tmp"
for arg in "$@"; do printf '%s\\n' "$arg" >> "$state/dialog-args.tmp"; done
mv "$state/dialog-args.tmp" "$state/dialog-args"
i=0
while [ ! -e "$state/dialog-release" ] && [ "$i" -lt 1200 ]; do
  sleep 0.05
  i=$((i + 1))
done
exit 0
"""

# The page reports, in the printed page, a file that its script fetched, so
# that the test knows the page's script ran and its request was answered.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Dedicated instance</title></head>
<body><p id="status">waiting</p>
<script type="module">
const response = await fetch('beacon.txt');
document.getElementById('status').textContent = 'beacon: ' + (await response.text()).trim();
</script></body></html>
"""
BEACON = "page-loaded-7f3a"


# The head of a fake Chromium that, as a headless one does, refuses a profile
# that a running instance holds instead of handing it the window: a second
# launcher's request for a window fails, and it runs on a temporary profile.
REFUSING_A_HELD_PROFILE = SHELL_START + """for arg; do case "$arg" in --user-data-dir=*) dir="${{arg#--user-data-dir=}}";; esac; done
if [ -e "$dir/SingletonLock" ]; then {record}exit 21; fi
: > "$dir/SingletonLock"
"""


def process_gone(pid):
    """True once the process has ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not happen within %.0f s" % (what, timeout))
        time.sleep(0.05)


class FoundBrowserCase(unittest.TestCase):
    """A launcher with no browser in its registry file and a PATH of the test's own."""

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A new launcher in a new folder, with its own PATH, runtime and home folders."""
        self.launcher = Launcher()
        self.addCleanup(self.launcher.close)
        # A default document, so that only the lines a test is about are on stderr.
        self.launcher.add_file("index.html", "<p>site</p>")
        self.bin = os.path.join(self.launcher.base, "bin")
        self.runtime = os.path.join(self.launcher.base, "runtime")
        self.home = os.path.join(self.launcher.base, "home")
        os.mkdir(self.bin)
        os.mkdir(self.runtime, 0o700)
        os.mkdir(self.home)

    def add_program(self, name, text):
        return write_program(os.path.join(self.bin, name), text)

    def record(self):
        return record_start(self.launcher.state)

    def env(self, **extra):
        env = {"PATH": self.bin, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.home,
               "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "DISPLAY": "", "WAYLAND_DISPLAY": ""}
        env.update(extra)
        return env

    def start_found(self, **env):
        """Starts the launcher with a registry file that names no browser."""
        return self.launcher.start(registry="", env=self.env(**env))

    def profiles(self):
        return sorted(n for n in os.listdir(self.runtime) if n.startswith("velmar-profile-"))

    def profile_arg(self, argv, temporary_of=None):
        """The --user-data-dir folder, checked to be the site's profile, or
        the temporary one of the launcher with pid `temporary_of`."""
        folders = [a.split("=", 1)[1] for a in argv if a.startswith("--user-data-dir=")]
        self.assertEqual(len(folders), 1, argv)
        if temporary_of is None:
            pattern = r"%s/velmar/sites/site-[0-9a-f]{16}/profile-chromium\Z" % re.escape(self.launcher.data_home)
        else:
            pattern = r"%s/velmar-profile-%d-[0-9a-f]+\Z" % (re.escape(self.runtime), temporary_of)
        self.assertRegex(folders[0], pattern)
        return folders[0]


class DedicatedChromium(FoundBrowserCase):
    def setUp(self):
        super().setUp()
        self.chromium = required_program("chromium")
        sandbox = "--no-sandbox" if os.geteuid() == 0 else ""
        self.add_program("chromium", CHROMIUM_WRAPPER.format(record=self.record(), chromium=self.chromium,
                                                             sandbox=sandbox))
        self.launcher.add_file("index.html", PAGE)
        self.launcher.add_file("beacon.txt", BEACON + "\n")

    def run_page(self):
        # Were the quick-exit rule wrongly applied to Chromium, these settings
        # would keep the launcher serving for a minute after the window closed.
        self.start_found(VELMAR_QUICK_EXIT_MS="600000", VELMAR_IDLE_MS="60000", VELMAR_UNUSED_MS="60000")
        argv = self.launcher.browser_argv
        profile = self.profile_arg(argv)
        for flag in ("--no-first-run", "--no-default-browser-check", "--disable-sync", "--new-window"):
            self.assertIn(flag, argv)
        self.assertEqual(argv[-1], self.launcher.url("/"))

        pid = self.launcher.browser_pid()
        wait_until(lambda: process_gone(pid), BROWSER_TIMEOUT, "the Chromium window closing")
        self.assertEqual(self.launcher.wait_exit(timeout=10), 0, self.launcher.stderr())
        self.assertIn("beacon: " + BEACON, self.launcher.browser_log())
        self.assertTrue(os.path.isdir(os.path.join(profile, "Default")), "the site's profile was not kept")
        return profile

    def test_dedicated_instance_serves_the_page_and_ends_the_launcher_with_its_window(self):
        stale = os.path.join(self.runtime, "velmar-profile-%d-0123abcd" % self.ended_pid())
        os.makedirs(os.path.join(stale, "Default"))
        self.run_page()
        self.assertEqual(self.profiles(), [], "the launcher left profile folders behind")

    def test_same_while_chromium_runs_on_its_default_profile(self):
        cmd = [self.chromium, "--headless", "--disable-gpu", "--disable-background-networking"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        first = subprocess.Popen(cmd + ["about:blank"], env=dict(os.environ, **self.env(PATH="/usr/bin:/bin")),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end_group, first)
        default_profile = os.path.join(self.home, ".config", "chromium")
        wait_until(lambda: os.path.isdir(default_profile), 60, "the first Chromium's profile appearing")
        time.sleep(1.0)
        self.assertIsNone(first.poll(), "the first Chromium ended by itself")

        profile = self.run_page()
        self.assertNotEqual(os.path.dirname(profile), default_profile)
        self.assertIsNone(first.poll(), "the launcher's Chromium ended the first one")
        self.assertEqual(self.profiles(), [])

    @staticmethod
    def ended_pid():
        child = subprocess.Popen(["true"])
        child.wait()
        return child.pid

    @staticmethod
    def end_group(proc):
        # The first Chromium and its helpers: the session this test started.
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=20)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=20)


class ProfileOfAFakeChromium(FoundBrowserCase):

    def test_second_launcher_in_the_folder_runs_on_a_temporary_profile_it_removes(self):
        fake = fake_browser_script(self.launcher.state)
        self.add_program("chromium", REFUSING_A_HELD_PROFILE.format(record=self.record()) + fake.split("\n", 1)[1])
        self.start_found()
        site_profile = self.profile_arg(self.launcher.browser_argv)
        self.assertEqual(os.stat(site_profile).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.dirname(site_profile)).st_mode & 0o777, 0o700)

        env = dict(os.environ, VELMAR_REGISTRY=self.launcher.registry_path,
                   XDG_DATA_HOME=self.launcher.data_home, **self.env())
        second = subprocess.Popen([self.launcher.executable], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        # The refused request for a window, then its own instance.
        wait_until(lambda: self.launcher.browser_starts() == 3, 30, "the second launcher's own browser")
        argv = self.launcher.wait_for_browser()
        temporary = self.profile_arg(argv, temporary_of=second.pid)
        self.assertEqual(os.stat(temporary).st_mode & 0o777, 0o700)

        second.send_signal(signal.SIGTERM)
        self.assertEqual(second.wait(timeout=10), -signal.SIGTERM)
        self.assertEqual(second.stderr.read().decode().splitlines(),
                         ["velmar: this site is open already (PID %d); this window runs without its saved data"
                          % self.launcher.proc.pid])
        second.stderr.close()
        self.assertFalse(os.path.exists(temporary))
        self.assertTrue(self.launcher.running())
        self.assertEqual(self.launcher.stop(), 0)
        self.assertTrue(os.path.isdir(site_profile))


class BrowserThatHandsOver(FoundBrowserCase):
    IDLE_S = 2.0
    UNUSED_S = 4.0

    def start_handing_over(self, seconds=0, **env):
        self.add_program("xdg-open", HANDING_OVER_BROWSER.format(record=self.record(), seconds=seconds))
        self.launcher.add_file("index.html", "<p>handed over</p>")
        settings = {"VELMAR_IDLE_MS": str(int(self.IDLE_S * 1000)),
                    "VELMAR_UNUSED_MS": str(int(self.UNUSED_S * 1000))}
        settings.update(env)
        started = time.monotonic()
        self.start_found(**settings)
        self.assertNotIn("--user-data-dir", " ".join(self.launcher.browser_argv))
        return started

    def test_serves_the_child_that_took_the_page_until_it_ends(self):
        state = self.launcher.state
        self.add_program("xdg-open", HANDING_OVER_TO_A_CHILD.format(record=self.record(), state=state,
                                                                    pause=1.5 * self.IDLE_S))
        self.launcher.add_file("index.html", "<p>handed over</p>")
        self.start_found(VELMAR_IDLE_MS=str(int(self.IDLE_S * 1000)), VELMAR_UNUSED_MS="600000")
        wait_until(lambda: os.path.exists(os.path.join(state, "child-done")), 30, "the child's last pause")
        # Idle for longer than the idle time, but the child still runs.
        self.assertTrue(self.launcher.running(), "quit under the child's open page")
        with open(os.path.join(state, "child-answers")) as f:
            self.assertEqual(f.read().split(), ["200", "200", "200"])
        self.assertEqual(self.launcher.wait_exit(timeout=5), 0)
        self.assertEqual(self.launcher.stderr(), "")

    def test_where_no_client_process_can_be_told_quits_when_idle(self):
        if os.geteuid() != 0:
            self.skipTest("hiding /proc/net needs a mount namespace, so root")
        self.add_program("xdg-open", HANDING_OVER_BROWSER.format(record=self.record(), seconds=0))
        self.launcher.add_file("index.html", "<p>handed over</p>")
        sandbox = os.environ["VELMAR_SANDBOX"]
        env = self.env(VELMAR_IDLE_MS=str(int(self.IDLE_S * 1000)), VELMAR_UNUSED_MS=str(int(self.UNUSED_S * 1000)))
        self.launcher.start(registry="", env=env, wrapper=(sandbox, "--hide-proc-net"))
        pid = self.launcher.browser_pid()
        wait_until(lambda: process_gone(pid), 10, "the handing-over browser ending")
        for _ in range(3):
            time.sleep(0.5 * self.IDLE_S)
            self.assertTrue(self.launcher.running(), "quit while the page was in use")
            self.assertEqual(self.launcher.get("/index.html").status, 200)
        last = time.monotonic()
        time.sleep(0.5 * self.IDLE_S)
        self.assertTrue(self.launcher.running(), "quit before the page was idle long enough")
        self.assertEqual(self.launcher.wait_exit(timeout=10), 0)
        self.assertGreaterEqual(time.monotonic() - last, self.IDLE_S - 0.1)
        self.assertEqual(self.launcher.stderr().splitlines(),
                         ["velmar: cannot tell which user a connection comes from; serving every local connection"])

    def test_quits_when_nothing_was_asked_for_long_enough(self):
        started = self.start_handing_over()
        time.sleep(self.IDLE_S + 0.5)
        self.assertTrue(self.launcher.running(), "quit by the idle rule with nothing answered")
        self.assertEqual(self.launcher.wait_exit(timeout=10), 0)
        self.assertGreaterEqual(time.monotonic() - started, self.UNUSED_S - 0.1)

    def test_browser_that_ends_later_than_the_hand_over_window_ends_the_launcher_at_once(self):
        self.start_handing_over(seconds=1.5, VELMAR_QUICK_EXIT_MS="500")
        pid = self.launcher.browser_pid()
        wait_until(lambda: process_gone(pid), 10, "the browser ending")
        self.assertEqual(self.launcher.wait_exit(timeout=1.5), 0)

    def test_the_same_browser_named_in_the_registry_file_is_taken_at_its_word(self):
        browser = self.add_program("handing-over", HANDING_OVER_BROWSER.format(record=self.record(), seconds=0))
        started = time.monotonic()
        self.launcher.start(browser=browser, env=self.env(VELMAR_IDLE_MS="4000", VELMAR_UNUSED_MS="8000"))
        self.assertEqual(self.launcher.wait_exit(timeout=10), 0)
        self.assertLess(time.monotonic() - started, 3.0)


class BrowserThatFailsAtOnce(FoundBrowserCase):
    FAILING = SHELL_START + """{record}exit {status}
"""

    def test_a_failure_status_is_reported_in_one_line_and_ends_the_launcher(self):
        cases = [("chromium", 1, "velmar: the browser ended at once (chromium, exit status 1; see %s)"),
                 ("xdg-open", 3, "velmar: the browser ended at once (xdg-open, exit status 3; see %s)")]
        for program, status, line in cases:
            with self.subTest(program):
                self.fresh()
                self.add_program(program, self.FAILING.format(record=self.record(), status=status))
                # Even with the hand-over rule at its longest, a failure is no hand-over.
                self.start_found(VELMAR_IDLE_MS="60000", VELMAR_UNUSED_MS="60000")
                self.assertEqual(self.launcher.wait_exit(timeout=10), 1)
                self.assertEqual(self.launcher.stderr().splitlines(), [line % self.launcher.browser_log_path()])

    def test_a_browser_named_in_the_registry_file_that_fails_says_so_too(self):
        browser = self.add_program("my-browser", self.FAILING.format(record=self.record(), status=2))
        self.launcher.start(browser=browser, env=self.env())
        self.assertEqual(self.launcher.wait_exit(timeout=10), 1)
        self.assertEqual(self.launcher.stderr().splitlines(),
                         ["velmar: the browser ended at once (my-browser, exit status 2; see %s)"
                          % self.launcher.browser_log_path()])


class WarningDialogs(FoundBrowserCase):
    MESSAGE = "Couldn't start IEXPLORE.EXE!"

    def start_failing(self, **env):
        self.launcher.start(registry=browser_section("/nonexistent/velmar-browser"),
                            env=self.env(**env), wait_for_browser=False)

    def dialog_args(self):
        with open(os.path.join(self.launcher.state, "dialog-args")) as f:
            return f.read().split("\n")[:-1]

    def test_dialog_programs_get_a_warning_with_the_title_and_the_launcher_waits(self):
        cases = [
            ("zenity", {"DISPLAY": ":97"},
             ["--warning", "--title=velmar", "--text=" + self.MESSAGE, "--no-wrap"]),
            ("kdialog", {"WAYLAND_DISPLAY": "wayland-97"},
             ["--title", "velmar", "--sorry", self.MESSAGE]),
            ("xmessage", {"DISPLAY": ":97"},
             ["-title", "velmar", "-buttons", "OK", self.MESSAGE]),
        ]
        for program, display, expected in cases:
            with self.subTest(program):
                self.fresh()
                self.add_program(program, FAKE_DIALOG.format(state=self.launcher.state))
                self.start_failing(**display)
                record = os.path.join(self.launcher.state, "dialog-args")
                wait_until(lambda: os.path.exists(record), 15, "the dialog appearing")
                self.assertEqual(self.dialog_args(), expected)
                time.sleep(0.5)
                self.assertTrue(self.launcher.running(), "did not wait for the dialog")
                self.assertEqual(self.launcher.stderr().splitlines(), ["velmar: " + self.MESSAGE])
                open(os.path.join(self.launcher.state, "dialog-release"), "w").close()
                self.assertEqual(self.launcher.wait_exit(timeout=10), 1)

    def test_without_a_graphical_session_nothing_waits(self):
        self.add_program("zenity", FAKE_DIALOG.format(state=self.launcher.state))
        self.start_failing()
        self.assertEqual(self.launcher.wait_exit(timeout=5), 1)
        self.assertEqual(self.launcher.stderr().splitlines(), ["velmar: " + self.MESSAGE])
        self.assertFalse(os.path.exists(os.path.join(self.launcher.state, "dialog-args")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
