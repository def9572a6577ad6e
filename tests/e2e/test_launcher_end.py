"""However the launcher ends, its browser ends with it and nothing stays
taken: the ending signals, kill -9 (with a fake browser and with headless
Chromium), and temporary profiles that are told apart by their lock rather
than by a process id, also across PID namespaces."""

import fcntl
import glob
import os
import signal
import subprocess
import time
import unittest

from test_browser_instance import (BEACON, BROWSER_TIMEOUT, CHROMIUM_WRAPPER, PAGE, REFUSING_A_HELD_PROFILE,
                                   SHELL_START, FoundBrowserCase, process_gone, wait_until)
from test_access import PROBE_USER, ensure_probe_user, system_python
from test_peer_user import sandbox
from velmar_harness import required_program

# A browser of the Chromium family that records the SIGTERM that ends it, and
# otherwise stays open until the test releases it. The trap comes before the
# start is recorded: the test may signal as soon as it sees that record.
RECORDING_CHROMIUM = SHELL_START + """trap 'echo "$$ TERM" >> "$state/browser-ends"; exit 143' TERM
{record}i=0
while [ ! -e "$state/release" ] && [ "$i" -lt 2400 ]; do
  sleep 0.05
  i=$((i + 1))
done
exit 0
"""

# Headless Chromium that stays open on the page until it is ended.
STAYING_CHROMIUM = SHELL_START + """{record}exec '{chromium}' --headless --disable-gpu --disable-background-networking {sandbox} "$@"
"""


class EndCase(FoundBrowserCase):
    def site_folder(self):
        folders = glob.glob(os.path.join(self.launcher.data_home, "velmar", "sites", "*"))
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def lock_is_free(self):
        fd = os.open(os.path.join(self.site_folder(), "lock"), os.O_RDWR)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def helper(self):
        """The id of the helper that OUTLIVING_CHROMIUM leaves. The script
        writes it after the start the launcher waits for; taken, so that the
        next start's helper is waited for in turn."""
        path = os.path.join(self.launcher.state, "helper-pid")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, "the helper's id")
        with open(path) as f:
            pid = int(f.read())
        os.remove(path)
        self.addCleanup(lambda: process_gone(pid) or os.kill(pid, signal.SIGKILL))
        return pid

    def browser_ends(self):
        try:
            with open(os.path.join(self.launcher.state, "browser-ends")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []


class EndingSignals(EndCase):
    def setUp(self):
        super().setUp()
        self.add_program("chromium", RECORDING_CHROMIUM.format(record=self.record()))
        self.launcher.add_file("index.html", "<p>here</p>")

    def test_each_way_of_ending_the_launcher_ends_its_browser_and_frees_the_site(self):
        # kill -9 leaves it to the kernel: the browser's parent-death signal.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(sig.name):
                self.launcher.forget_browser()
                self.start_found()
                self.profile_arg(self.launcher.browser_argv)
                pid = self.launcher.browser_pid()
                self.launcher.proc.send_signal(sig)
                wait_until(lambda: process_gone(pid), 6, "the browser's end")
                self.assertIn(str(pid), self.browser_ends())
                self.assertEqual(self.launcher.wait_exit(), -sig)
                self.assertNotIn("ended at once", self.launcher.stderr())
                self.assertTrue(self.lock_is_free(), "the site is still taken")
        self.launcher.forget_browser()
        self.start_found()
        self.profile_arg(self.launcher.browser_argv)
        self.assertEqual(self.launcher.get("/index.html").body, b"<p>here</p>")
        self.assertEqual(self.launcher.stop(), 0)

    def test_the_browsers_output_goes_to_its_log_replaced_at_each_start(self):
        self.add_program("chromium", RECORDING_CHROMIUM.format(
            record=self.record() + 'echo "out of $$"\necho "errors of $$" >&2\n'))
        for _ in range(2):
            self.launcher.forget_browser()
            self.start_found()
            pid = self.launcher.browser_pid()
            self.assertEqual(self.launcher.stop(), 0)
            with open(os.path.join(self.site_folder(), "browser.log")) as f:
                self.assertEqual(f.read(), "out of %d\nerrors of %d\n" % (pid, pid))
            self.assertNotIn("of %d" % pid, self.launcher.stderr() + self.launcher.stdout())


# A browser that hands the page to a process of its own that lives on, as
# xdg-open hands it to the user's browser, and ends at once.
HANDING_OVER = SHELL_START + """{record}setsid sleep 30 > /dev/null 2>&1 < /dev/null &
echo "$!" > "$state/helper-pid.tmp" && mv "$state/helper-pid.tmp" "$state/helper-pid"
exit 0
"""

# A Chromium whose helper leaves the process group and lives on.
OUTLIVING_CHROMIUM = SHELL_START + """{record}setsid sleep 30 > /dev/null 2>&1 < /dev/null &
echo "$!" > "$state/helper-pid.tmp" && mv "$state/helper-pid.tmp" "$state/helper-pid"
exec sleep 30
"""


class WhatOutlivesTheLauncher(EndCase):
    def test_only_a_browser_on_the_sites_profile_keeps_the_site_taken(self):
        self.launcher.add_file("index.html", "<p>here</p>")
        # Handed over: the page's browser holds nothing of the site.
        self.add_program("xdg-open", HANDING_OVER.format(record=self.record()))
        self.start_found(VELMAR_IDLE_MS="500", VELMAR_UNUSED_MS="500")
        self.helper()
        self.assertEqual(self.launcher.wait_exit(), 0)
        self.assertTrue(self.lock_is_free())
        # On the site's profile: what outlives the launcher keeps the site, and
        # the next start runs on a temporary profile.
        self.add_program("chromium", OUTLIVING_CHROMIUM.format(record=self.record()))
        self.launcher.forget_browser()
        self.start_found()
        helper = self.helper()
        self.launcher.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.launcher.wait_exit(), -signal.SIGTERM)
        self.assertFalse(process_gone(helper))
        self.assertFalse(self.lock_is_free())
        self.launcher.forget_browser()
        self.start_found()
        self.profile_arg(self.launcher.browser_argv, temporary_of=self.launcher.proc.pid)
        self.helper()
        self.assertEqual(self.launcher.get("/index.html").body, b"<p>here</p>")
        self.launcher.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.launcher.wait_exit(), -signal.SIGTERM)


# Listens on 127.0.0.1 at the port given, says so, and ends after 60 s at most.
LISTENER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
print("listening", flush=True)
time.sleep(60)
"""


class BrowserLeftByAKilledLauncher(EndCase):
    """A browser on the site's profile that outlives its launcher keeps the
    site taken, while the port its pages came from is free for anyone: a
    second start sends no window there, and runs on a temporary profile."""

    ENDED = ("velmar: this site's browser is still open, but the launcher that started it (PID %d) no longer "
             "serves its port %d; close that browser to get the site's saved data back; this window runs "
             "without it")
    OPEN = "velmar: this site is open already (PID %d); this window runs without its saved data"

    def other_users_listener(self, port):
        ensure_probe_user(self)
        proc = subprocess.Popen(["runuser", "-u", PROBE_USER, "--", system_python(), "-c", LISTENER, str(port)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stderr.close)
        line = proc.stdout.readline()
        self.assertEqual(line, b"listening\n", proc.poll() is not None and proc.stderr.read())

    def test_a_second_start_joins_only_a_holder_that_still_serves_its_port(self):
        # holder: "alive", "killed" (nothing on its port), "taken" (another
        # user listens on it); sandbox: netlink refused, the /proc tables read.
        for holder in ("alive", "killed", "taken"):
            for sandboxed in (False, True):
                with self.subTest(holder=holder, sandboxed=sandboxed):
                    if holder == "taken" and os.geteuid() != 0:
                        self.skipTest("a listener of another user needs root")
                    self.fresh()
                    # A request for a window is refused, and counted as a start.
                    self.add_program("chromium", REFUSING_A_HELD_PROFILE.format(record=self.record())
                                     + OUTLIVING_CHROMIUM[len(SHELL_START):].format(record=self.record()))
                    self.start_found()
                    self.profile_arg(self.launcher.browser_argv)
                    self.helper()
                    first, port = self.launcher.proc, self.launcher.port
                    self.addCleanup(lambda: first.poll() is None and (first.kill(), first.wait()))
                    if holder != "alive":
                        first.kill()
                        self.assertEqual(first.wait(timeout=10), -signal.SIGKILL)
                        self.assertFalse(self.lock_is_free())
                    if holder == "taken":
                        self.other_users_listener(port)

                    starts = self.launcher.browser_starts()
                    self.launcher.forget_browser()
                    wrapper = (sandbox(self),) if sandboxed else ()
                    second = self.launcher.start(registry="", env=self.env(), wrapper=wrapper,
                                                 wait_for_browser=False).proc
                    joined = holder == "alive"
                    # The refused request, if any, then its own browser.
                    wait_until(lambda: self.launcher.browser_starts() >= starts + (2 if joined else 1), 15,
                               "the second launcher's own browser")
                    self.profile_arg(self.launcher.wait_for_browser(), temporary_of=second.pid)
                    self.helper()
                    self.assertEqual(self.launcher.browser_starts(), starts + (2 if joined else 1))
                    second.send_signal(signal.SIGTERM)
                    self.assertEqual(second.wait(timeout=10), -signal.SIGTERM)
                    expected = self.OPEN % first.pid if joined else self.ENDED % (first.pid, port)
                    self.assertEqual(self.launcher.stderr().splitlines(), [expected])
                    if joined:
                        first.send_signal(signal.SIGTERM)
                        self.assertEqual(first.wait(timeout=10), -signal.SIGTERM)


class KilledBesideChromium(EndCase):
    def test_kill_9_of_the_launcher_then_a_new_start_shows_the_page(self):
        chromium = required_program("chromium")
        sandbox = "--no-sandbox" if os.geteuid() == 0 else ""
        self.launcher.add_file("index.html", PAGE)
        self.launcher.add_file("beacon.txt", BEACON + "\n")
        self.add_program("chromium", STAYING_CHROMIUM.format(record=self.record(), chromium=chromium,
                                                             sandbox=sandbox))
        self.start_found()
        pid = self.launcher.browser_pid()
        # The page is open once its profile has been written.
        profile = self.profile_arg(self.launcher.browser_argv)
        wait_until(lambda: os.path.isdir(os.path.join(profile, "Default")), 60, "Chromium's profile")
        self.launcher.proc.kill()
        self.assertEqual(self.launcher.wait_exit(), -signal.SIGKILL)
        wait_until(lambda: process_gone(pid), 20, "Chromium's end")
        # Its helpers, which hold the site's lock too, follow it within moments.
        wait_until(self.lock_is_free, 20, "the end of Chromium's helpers")

        self.add_program("chromium", CHROMIUM_WRAPPER.format(record=self.record(), chromium=chromium,
                                                             sandbox=sandbox))
        self.launcher.forget_browser()
        self.start_found()
        self.assertEqual(self.profile_arg(self.launcher.browser_argv), profile)
        self.assertEqual(self.launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, self.launcher.stderr())
        self.assertIn("beacon: " + BEACON, self.launcher.browser_log())


class ProfilesAcrossPidNamespaces(EndCase):
    """Two launchers in one folder beside the first: one in a PID namespace
    of its own, whose id means nothing outside it, and one that quits."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        self.unshare = required_program("unshare")
        # The second launchers' requests for a window are refused: each runs
        # on a temporary profile.
        self.add_program("chromium", REFUSING_A_HELD_PROFILE.format(record=self.record())
                         + RECORDING_CHROMIUM[len(SHELL_START):].format(record=self.record()))

    def second_launcher(self, wrapper=()):
        self.launcher.forget_browser()
        env = dict(os.environ, VELMAR_REGISTRY=self.launcher.registry_path,
                   XDG_DATA_HOME=self.launcher.data_home, **self.env())
        proc = subprocess.Popen([*wrapper, self.launcher.executable], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        # The refused request, then its own browser.
        starts = self.launcher.browser_starts()
        wait_until(lambda: self.launcher.browser_starts() >= starts + 2, 15, "the second launcher's own browser")
        self.launcher.wait_for_browser_args(proc, 15)
        return proc

    def launcher_below(self, pid):
        """The host's id of the launcher among the descendants of pid."""
        for child in open("/proc/%d/task/%d/children" % (pid, pid)).read().split():
            try:
                if os.readlink("/proc/%s/exe" % child) == self.launcher.executable:
                    return int(child)
            except OSError:
                continue
            found = self.launcher_below(int(child))
            if found:
                return found
        return None

    def test_a_live_profile_stays_and_an_unlocked_one_goes_whatever_its_id(self):
        self.start_found()
        # Inside the namespace the launcher gets an id that no process has outside it.
        inner_pid = int(open("/proc/sys/kernel/pid_max").read()) - 2
        try:
            os.kill(inner_pid, 0)
            self.skipTest("process id %d is in use here" % inner_pid)
        except ProcessLookupError:
            pass
        inside = self.second_launcher(wrapper=(
            self.unshare, "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
            'echo %d > /proc/sys/kernel/ns_last_pid; "$0"; exit $?' % (inner_pid - 1)))
        inside_profiles = self.profiles()
        self.assertEqual(len(inside_profiles), 1)
        self.assertIn("velmar-profile-%d-" % inner_pid, inside_profiles[0])
        # Left by a launcher that was killed, under an id that is in use now.
        stale = os.path.join(self.runtime, "velmar-profile-%d-0123abcd" % os.getpid())
        os.makedirs(os.path.join(stale, "Default"))

        quitting = self.second_launcher()
        quitting.send_signal(signal.SIGTERM)
        self.assertEqual(quitting.wait(timeout=15), -signal.SIGTERM)
        self.assertEqual(self.profiles(), inside_profiles)

        os.kill(self.launcher_below(inside.pid), signal.SIGTERM)
        inside.wait(timeout=15)
        self.assertEqual(self.profiles(), [])
        self.assertEqual(self.launcher.stop(), 0)


if __name__ == "__main__":
    unittest.main()
