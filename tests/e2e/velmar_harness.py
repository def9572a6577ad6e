"""Shared helpers for the end-to-end tests of the launcher.

Each `Launcher` owns a temporary folder that holds a copy of the real binary
next to the content it serves, a registry file that names the browser and any
media types a test needs, and a fake browser that records how it was started
and stays open until the test releases it. Every wait here is bounded.
"""

import email.utils
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BROWSER_KEY = (r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows"
               r"\CurrentVersion\App Paths\IEXPLORE.EXE")
REGISTRY_HEADER = "Windows Registry Editor Version 5.00"

# An HTTP date as the server writes it: RFC 1123 with a two-digit day.
HTTP_DATE = r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT"
HTTP_DATE_RE = re.compile(HTTP_DATE + r"\Z")

START_TIMEOUT = 15.0
EXIT_TIMEOUT = 15.0
REQUEST_TIMEOUT = 20.0

# How a browser was started: its pid, its arguments one per line (written
# whole at once), and one line per start.
RECORD_START = """state='{state}'
printf '%s\\n' "$$" > "$state/browser-pid"
: > "$state/browser-args.tmp"
for arg in "$@"; do printf '%s\\n' "$arg" >> "$state/browser-args.tmp"; done
mv "$state/browser-args.tmp" "$state/browser-args"
echo started >> "$state/browser-starts"
"""

FAKE_BROWSER = """#!/bin/sh
# Stands in for the user's browser: records how it was started, then stays
# open until the test creates the release file (or until two minutes pass).
""" + RECORD_START + """i=0
while [ ! -e "$state/release" ] && [ "$i" -lt 2400 ]; do
  sleep 0.05
  i=$((i + 1))
done
exit 0
"""

RECORDING_WRAPPER = """#!/bin/sh
# Records how a real browser was started, then becomes that browser.
""" + RECORD_START + """exec "$@"
"""


def binary_path():
    """The launcher under test: $VELMAR_BINARY, else build/velmar of the source tree."""
    explicit = os.environ.get("VELMAR_BINARY")
    if explicit:
        return explicit
    source = os.environ.get("VELMAR_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.join(source, "build", "velmar")


def source_dir():
    return os.environ.get("VELMAR_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def reg_string(text):
    """A quoted registry-file string with its backslashes and quotes escaped."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def browser_section(command):
    return "[%s]\n@=%s\n" % (BROWSER_KEY, reg_string(command))


def content_type_section(extension, value):
    """A key for the extension; value None removes its "Content Type" value."""
    line = '"Content Type"=-' if value is None else '"Content Type"=' + reg_string(value)
    return "[HKEY_CLASSES_ROOT\\%s]\n%s\n" % (extension, line)


def delete_key_section(key):
    return "[-%s]\n" % key


def http_date(timestamp):
    return email.utils.formatdate(int(timestamp), usegmt=True)


class Response:
    """One HTTP response split into its status line, its header lines in order and its body."""

    def __init__(self, raw):
        self.raw = raw
        end = raw.find(b"\r\n\r\n")
        if end < 0:
            raise AssertionError("no complete header section in %r" % raw[:500])
        self.head = raw[:end + 4]
        self.body = raw[end + 4:]
        lines = raw[:end].decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.headers = []
        for line in lines[1:]:
            name, sep, value = line.partition(": ")
            if not sep:
                raise AssertionError("malformed header line %r in %r" % (line, self.head))
            self.headers.append((name, value))

    @property
    def status(self):
        return int(self.status_line.split(" ")[1])

    @property
    def names(self):
        return [name for name, _ in self.headers]

    def values(self, name):
        """Values of the header spelt exactly `name`."""
        return [value for n, value in self.headers if n == name]

    def header(self, name):
        """The single value of the header spelt exactly `name`, None when absent."""
        found = self.values(name)
        if len(found) > 1:
            raise AssertionError("header %s appears %d times" % (name, len(found)))
        return found[0] if found else None

    def masked_head(self):
        """The header section with the Date value blanked, for comparing two responses."""
        return re.sub(rb"\r\nDate: [^\r]*\r\n", b"\r\nDate: *\r\n", self.head)


class Launcher:
    """A copy of the launcher in its own content folder, with a fake browser."""

    def __init__(self):
        binary = binary_path()
        if not os.access(binary, os.X_OK):
            raise AssertionError("launcher binary %s is missing; build it first "
                                 "(or set VELMAR_BINARY)" % binary)
        self.base = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.root = os.path.join(self.base, "site")
        self.state = os.path.join(self.base, "state")
        self.data_home = os.path.join(self.base, "data")
        os.mkdir(self.root)
        os.mkdir(self.state)
        self.executable = os.path.join(self.root, "velmar")
        shutil.copy2(binary, self.executable)
        self.registry_path = os.path.join(self.base, "registry.reg")
        self.fake_browser = self._script("fake-browser", FAKE_BROWSER)
        self.wrapper = self._script("run-browser", RECORDING_WRAPPER)
        self.proc = None
        self.port = None
        self.browser_argv = None
        self.returncode = None
        self._out = None
        self._err = None

    def _script(self, name, template):
        path = os.path.join(self.base, name)
        with open(path, "w") as f:
            f.write(template.format(state=self.state))
        os.chmod(path, 0o755)
        return path

    # Content

    def path(self, rel):
        return os.path.join(self.root, *rel.split("/"))

    def add_file(self, rel, data=b"", mtime=None):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        if mtime is not None:
            os.utime(full, (mtime, mtime))
        return full

    def add_dir(self, rel):
        full = self.path(rel)
        os.makedirs(full, exist_ok=True)
        return full

    # Running

    def start(self, *args, registry=None, browser=None, extra_registry="",
              env=None, cwd=None, wait_for_browser=True, wrapper=()):
        """Starts the launcher with `args`; by default waits until the browser records its URL.

        `registry` replaces the whole registry file body; otherwise the file names
        `browser` (default: the fake browser) and adds `extra_registry`.
        `wrapper` is a command that runs the launcher (exec'ing it, so that it
        keeps the wrapper's process).
        """
        if registry is None:
            registry = browser_section(browser or self.fake_browser) + extra_registry
        with open(self.registry_path, "w", encoding="utf-8") as f:
            f.write(REGISTRY_HEADER + "\n\n" + registry)
        full_env = dict(os.environ)
        full_env.pop("BROWSER", None)
        # No desktop: warning boxes stay stderr lines and never wait.
        full_env["DISPLAY"] = ""
        # The site's state (its remembered port and browser profile) stays in
        # this launcher's folder.
        full_env["XDG_DATA_HOME"] = self.data_home
        full_env["WAYLAND_DISPLAY"] = ""
        full_env["VELMAR_REGISTRY"] = self.registry_path
        full_env.update(env or {})
        for f in (self._out, self._err):
            if f is not None:
                f.close()
        self._out = open(os.path.join(self.base, "stdout"), "wb")
        self._err = open(os.path.join(self.base, "stderr"), "wb")
        self.proc = subprocess.Popen([*wrapper, self.executable, *args], cwd=cwd or self.base,
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err, env=full_env)
        if wait_for_browser:
            self.wait_for_browser()
        return self

    def wait_for_browser(self, timeout=START_TIMEOUT):
        """Waits until the browser recorded its arguments; returns them and sets `port`."""
        record = os.path.join(self.state, "browser-args")
        deadline = time.monotonic() + timeout
        while not os.path.exists(record):
            if self.proc.poll() is not None:
                raise AssertionError("launcher exited with %s before starting the browser; "
                                     "stderr: %r" % (self.proc.returncode, self.stderr()))
            if time.monotonic() > deadline:
                raise AssertionError("browser not started within %.0f s; stderr: %r"
                                     % (timeout, self.stderr()))
            time.sleep(0.02)
        with open(record, encoding="utf-8", errors="surrogateescape") as f:
            self.browser_argv = f.read().split("\n")[:-1]
        for arg in self.browser_argv:
            match = re.match(r"http://localhost:(\d+)/", arg)
            if match:
                self.port = int(match.group(1))
                break
        return self.browser_argv

    def browser_starts(self):
        try:
            with open(os.path.join(self.state, "browser-starts")) as f:
                return len(f.read().splitlines())
        except FileNotFoundError:
            return 0

    def browser_pid(self):
        try:
            with open(os.path.join(self.state, "browser-pid")) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    def release_browser(self):
        """Lets the fake browser end, as if the user closed it."""
        open(os.path.join(self.state, "release"), "w").close()

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """The launcher's exit status; fails if it is still running after `timeout`."""
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("launcher still running %.0f s later" % timeout)
        return self.returncode

    def stop(self, timeout=EXIT_TIMEOUT):
        """Ends the browser and returns the launcher's exit status."""
        self.release_browser()
        return self.wait_exit(timeout)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stdout(self):
        return self._read("stdout")

    def stderr(self):
        return self._read("stderr")

    def _read(self, name):
        try:
            with open(os.path.join(self.base, name), "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def close(self):
        """Ends whatever this launcher started, by pid, and removes its folder."""
        if self.proc is not None:
            self.release_browser()
            try:
                self.proc.wait(timeout=EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=EXIT_TIMEOUT)
            self._kill_own_browser()
        for f in (self._out, self._err):
            if f is not None:
                f.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def _kill_own_browser(self):
        # Only the process that recorded its pid in this launcher's folder, and
        # only while its command line still names this folder.
        pid = self.browser_pid()
        if pid is None:
            return
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read()
        except OSError:
            return
        if self.base.encode() in cmdline:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # Talking to the server

    def url(self, path="/"):
        return "http://localhost:%d%s" % (self.port, path)

    def request(self, data, timeout=REQUEST_TIMEOUT, pause=0.0, receive_buffer=None):
        """Sends raw bytes on a new connection and reads until the server closes it.

        `pause` waits before reading; `receive_buffer` shrinks the client's socket
        buffer, so that the rest of a large response waits on the server's side.
        """
        if isinstance(data, str):
            data = data.encode("latin-1")
        deadline = time.monotonic() + timeout
        with socket.socket() as s:
            if receive_buffer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            s.settimeout(timeout)
            s.connect(("127.0.0.1", self.port))
            s.sendall(data)
            if pause:
                time.sleep(pause)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
                if time.monotonic() > deadline:
                    raise AssertionError("server did not close the connection within %.0f s"
                                         % timeout)

    def get(self, path, method="GET", headers=(), body=b""):
        """A raw request with the given method and headers; the parsed response."""
        head = "%s %s HTTP/1.1\r\nHost: localhost:%d\r\n" % (method, path, self.port)
        head += "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
        return Response(self.request(head.encode("latin-1") + body))

    def curl(self, *args, timeout=60):
        """Runs curl with `args`; its standard output as bytes."""
        cmd = ["curl", "-sS", "--noproxy", "*", "--max-time", str(timeout), *args]
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout + 15)
        if done.returncode != 0:
            raise AssertionError("%s failed (%d): %s"
                                 % (" ".join(cmd), done.returncode, done.stderr.decode()))
        return done.stdout

    def curl_response(self, path, *args):
        """curl's view of one response, header bytes exactly as received."""
        return Response(self.curl("-i", "--raw", *args, self.url(path)))
