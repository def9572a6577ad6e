"""Headless Firefox (Debian's firefox-esr) driven through Marionette, its own
remote protocol: JSON messages over TCP, each framed as "LENGTH:JSON". A
command is [0, id, name, parameters]; its answer [1, id, error, result].

    profile = firefox_driver.make_profile(folder)
    with firefox_driver.Firefox.start(profile) as firefox:   # or attach(profile)
        firefox.navigate("http://localhost:8080/")
        title = firefox.execute("return document.title")

`start` runs Firefox itself; `attach` talks to one that something else (the
launcher) started with `command(profile)`. Every wait is bounded; Firefox is
ended only through its own quit command or by the pid of the process started
here.
"""

import json
import os
import shutil
import socket
import subprocess
import time

PROGRAMS = ("firefox-esr", "firefox")
CONNECT_TIMEOUT = 60.0
COMMAND_TIMEOUT = 60.0

# A quiet profile: no first-run pages, no updates or telemetry, no default-
# browser question, media allowed to load and play without a gesture, and
# Marionette on a port of the system's choosing, which Firefox writes to the
# profile folder's MarionetteActivePort file.
PREFERENCES = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": False,
    "startup.homepage_welcome_url": "",
    "startup.homepage_welcome_url.additional": "",
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "app.shield.optoutstudies.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "extensions.autoDisableScopes": 0,
    "media.autoplay.default": 0,
    "network.proxy.type": 0,
}


def program():
    """The Firefox program on PATH, or None."""
    for name in PROGRAMS:
        found = shutil.which(name)
        if found:
            return found
    return None


def make_profile(folder, preferences=None):
    """Creates a profile folder with the quiet preferences (plus `preferences`); returns it."""
    os.makedirs(folder, exist_ok=True)
    prefs = dict(PREFERENCES)
    prefs.update(preferences or {})
    with open(os.path.join(folder, "user.js"), "w") as f:
        for name, value in prefs.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    return folder


def command(profile, firefox=None):
    """The argument list of a headless Firefox on `profile` that listens for Marionette."""
    return [firefox or program(), "--headless", "--marionette", "--no-remote", "--profile", profile]


def environment(profile, base=None):
    """An environment that keeps Firefox's state below the profile's parent folder."""
    home = os.path.join(os.path.dirname(os.path.abspath(profile)), "firefox-home")
    for sub in ("", "cache", "config", "data", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env = dict(base if base is not None else os.environ)
    env.update({"HOME": home, "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
                "MOZ_HEADLESS": "1", "MOZ_CRASHREPORTER_DISABLE": "1"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def open_through(launcher, page, timeout):
    """Starts the launcher at page with a headless Firefox on a fresh profile
    of its own as its browser, and returns that Firefox, driven to the page.
    The caller quits it, which ends the launcher as a user's closing would."""
    profile = make_profile(os.path.join(launcher.base, "firefox-profile"))
    launcher.start(page, browser=" ".join([launcher.wrapper, *command(profile)]),
                   env=environment(profile, base={}))
    firefox = Firefox.attach(profile, timeout=timeout, alive=launcher.running)
    try:
        firefox.navigate(launcher.url("/" + page))
    except BaseException:
        firefox.quit()
        raise
    return firefox


class DriverError(AssertionError):
    pass


class Firefox:
    """One Marionette session with a headless Firefox."""

    def __init__(self, sock, process=None):
        self._sock = sock
        self._buffer = b""
        self._next_id = 0
        self.process = process
        self.hello = self._receive()
        self.capabilities = self._command("WebDriver:NewSession",
                                          {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})

    @classmethod
    def start(cls, profile, env=None, firefox=None, timeout=CONNECT_TIMEOUT, log=None):
        """Starts Firefox on `profile` and opens a session with it."""
        stale = os.path.join(profile, "MarionetteActivePort")
        if os.path.exists(stale):
            os.remove(stale)
        process = subprocess.Popen(command(profile, firefox), stdin=subprocess.DEVNULL,
                                   stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL,
                                   env=env or environment(profile))
        try:
            return cls(_connect(profile, timeout, process), process)
        except BaseException:
            _end(process)
            raise

    @classmethod
    def attach(cls, profile, timeout=CONNECT_TIMEOUT, alive=None):
        """Opens a session with the Firefox that some other program started on `profile`.

        `alive`, when given, is asked while waiting; once it says False the wait ends.
        """
        return cls(_connect(profile, timeout, None, alive))

    # Commands

    def navigate(self, url):
        """Loads `url` in the current tab and waits for its load event."""
        self._command("WebDriver:Navigate", {"url": url})

    def current_url(self):
        return self._command("WebDriver:GetCurrentURL", {})["value"]

    def execute(self, script, *args):
        """Runs `script` as a function body in the page; its return value."""
        return self._command("WebDriver:ExecuteScript", {"script": script, "args": list(args)})["value"]

    def execute_async(self, script, *args, timeout=COMMAND_TIMEOUT):
        """Runs `script` with a callback as its last argument (arguments[arguments.length - 1]);
        the value that it passes to the callback."""
        self._command("WebDriver:SetTimeouts", {"script": int(timeout * 1000)})
        return self._command("WebDriver:ExecuteAsyncScript", {"script": script, "args": list(args)},
                             timeout=timeout + 10)["value"]

    def wait_for(self, script, timeout=COMMAND_TIMEOUT, interval=0.1):
        """Runs `script` until it returns a true value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise DriverError("%r stayed false for %.0f s" % (script, timeout))
            time.sleep(interval)

    def quit(self, timeout=CONNECT_TIMEOUT):
        """Ends Firefox through its own quit command; waits for a process started here."""
        try:
            self._command("Marionette:Quit", {"flags": ["eForceQuit"]}, timeout=timeout)
        except (OSError, DriverError):
            pass
        self._sock.close()
        if self.process is not None:
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                _end(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()

    # The wire

    def _command(self, name, parameters, timeout=COMMAND_TIMEOUT):
        self._next_id += 1
        message = json.dumps([0, self._next_id, name, parameters]).encode()
        self._sock.settimeout(timeout)
        self._sock.sendall(b"%d:%s" % (len(message), message))
        while True:
            answer = self._receive(timeout)
            if isinstance(answer, list) and len(answer) == 4 and answer[0] == 1 and answer[1] == self._next_id:
                break
        if answer[2] is not None:
            raise DriverError("%s failed: %s" % (name, answer[2]))
        return answer[3] if answer[3] is not None else {}

    def _receive(self, timeout=COMMAND_TIMEOUT):
        self._sock.settimeout(timeout)
        while b":" not in self._buffer:
            self._fill()
        length, _, rest = self._buffer.partition(b":")
        size = int(length)
        self._buffer = rest
        while len(self._buffer) < size:
            self._fill()
        message, self._buffer = self._buffer[:size], self._buffer[size:]
        return json.loads(message)

    def _fill(self):
        chunk = self._sock.recv(65536)
        if not chunk:
            raise DriverError("Marionette closed the connection")
        self._buffer += chunk


def _connect(profile, timeout, process, alive=None):
    """A socket connected to the Marionette port that Firefox wrote into the profile."""
    deadline = time.monotonic() + timeout
    port_file = os.path.join(profile, "MarionetteActivePort")
    while True:
        if process is not None and process.poll() is not None:
            raise DriverError("Firefox ended (%s) before Marionette listened" % process.returncode)
        if alive is not None and not alive():
            raise DriverError("the program that starts Firefox ended before Marionette listened")
        try:
            with open(port_file) as f:
                port = int(f.read().strip())
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except (OSError, ValueError):
            pass
        if time.monotonic() > deadline:
            raise DriverError("no Marionette port in %s within %.0f s" % (profile, timeout))
        time.sleep(0.1)


def _end(process):
    """Kills a Firefox started here, by its pid, and reaps it."""
    if process.poll() is None:
        process.kill()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
