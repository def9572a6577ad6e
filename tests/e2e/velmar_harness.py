"""Shared helpers for the end-to-end tests of the launcher.

Each `Launcher` owns a temporary folder that holds a copy of the real binary
next to the content it serves, a registry file that names the browser and any
media types a test needs, and a fake browser that records how it was started
and stays open until the test releases it. Every wait here is bounded.
"""

import email.utils
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmar_testkit import (BROWSER_KEY, LauncherFolder, browser_section,  # noqa: E402,F401
                            content_type_section, delete_key_section, launcher_binary,
                            recording_wrapper_script, source_dir, write_program)

# An HTTP date as the server writes it: RFC 1123 with a two-digit day.
HTTP_DATE = r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT"
HTTP_DATE_RE = re.compile(HTTP_DATE + r"\Z")

START_TIMEOUT = 15.0
EXIT_TIMEOUT = 15.0
REQUEST_TIMEOUT = 20.0


# A browser that loads the start page as a real one would (following the
# redirect to the default document), records what it got, and stays open
# until the test releases it.
FETCHING_BROWSER = r"""#!/usr/bin/env python3
import os, sys, time, urllib.request
state = sys.argv[1]
url = sys.argv[2]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
try:
    body = opener.open(url, timeout=20).read()
except Exception as e:
    body = ("failed: %r" % e).encode()
with open(os.path.join(state, "fetched.tmp"), "wb") as f:
    f.write(body)
os.rename(os.path.join(state, "fetched.tmp"), os.path.join(state, "fetched"))
deadline = time.monotonic() + 120
while not os.path.exists(os.path.join(state, "release")) and time.monotonic() < deadline:
    time.sleep(0.05)
"""


def unavailable(message):
    """Skips the test for want of something it needs; fails it on CI, whose
    own install steps put everything the tests need in place."""
    if os.environ.get("CI") == "true":
        raise AssertionError(message)
    raise unittest.SkipTest(message)


def required_program(name, path=None):
    """The program's path (path, else name looked up on PATH); see unavailable()."""
    path = path or shutil.which(name)
    if path is None:
        unavailable("%s is not on PATH (scripts/install-deps.sh installs it as root)" % name)
    return path


def http_date(timestamp):
    return email.utils.formatdate(int(timestamp), usegmt=True)


class QuietHandler(BaseHTTPRequestHandler):
    """A request handler that logs nothing."""

    def log_message(self, *args):
        pass


class LoopbackHttpServer:
    """Python's http.server with `handler` on 127.0.0.1, at a port of the
    system's, serving in a thread of its own until closed."""

    def __init__(self, handler):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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


class Launcher(LauncherFolder):
    """A copy of the launcher in its own content folder, with a fake browser
    (`fake_browser`) and a wrapper that records how a real one was started
    (`wrapper`)."""

    def __init__(self):
        super().__init__(launcher_binary(), "velmar-e2e-")
        self.wrapper = write_program(os.path.join(self.base, "run-browser"),
                                     recording_wrapper_script(self.state))
        self.proc = None
        self.port = None
        self.browser_argv = None
        self.returncode = None
        self._out = None
        self._err = None

    # Content

    def move_to(self, name):
        """Moves the site, with the launcher beside it, to a folder of that name."""
        new_root = os.path.join(self.base, name)
        os.rename(self.root, new_root)
        self.root = new_root
        self.executable = os.path.join(new_root, "velmar")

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
              env=None, cwd=None, wait_for_browser=True, wrapper=(), bare=False):
        """Starts the launcher with `args`; by default waits until the browser records its URL.

        `registry` replaces the whole registry file body; otherwise the file names
        `browser` (default: the fake browser) and adds `extra_registry`.
        `wrapper` is a command that runs the launcher (exec'ing it, so that it
        keeps the wrapper's process). `bare` starts it with `env` and this
        folder's registry file and data home alone, as a desktop entry or a
        service may, without the test's own environment (no locale among it).
        """
        if registry is None:
            registry = browser_section(browser or self.fake_browser) + extra_registry
        self.write_registry(registry)
        full_env = self.environment(env)
        if bare:
            full_env = dict(env or {}, VELMAR_REGISTRY=self.registry_path, XDG_DATA_HOME=self.data_home)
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
        self.browser_argv, port = self.wait_for_browser_args(self.proc, timeout, self.stderr)
        self.port = port or self.port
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

    def browser_log_path(self):
        """browser.log in the site's state folder."""
        logs = glob.glob(os.path.join(self.data_home, "velmar", "sites", "*", "browser.log"))
        if len(logs) != 1:
            raise AssertionError("expected one browser.log, found %r" % logs)
        return logs[0]

    def browser_log(self):
        """What the browser wrote: browser.log in the site's state folder."""
        with open(self.browser_log_path(), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def _read(self, name):
        try:
            with open(os.path.join(self.base, name), "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def close(self):
        """Ends whatever this launcher started, by pid, and removes its folder."""
        if self.proc is not None:
            self.end(self.proc, EXIT_TIMEOUT)
            self._kill_own_browser()
        for f in (self._out, self._err):
            if f is not None:
                f.close()
        self.remove()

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

    def request(self, data, timeout=REQUEST_TIMEOUT, pause=0.0, receive_buffer=None, address="127.0.0.1"):
        """Sends raw bytes on a new connection to `address` and reads until the server closes it.

        `pause` waits before reading; `receive_buffer` shrinks the client's socket
        buffer, so that the rest of a large response waits on the server's side.
        """
        if isinstance(data, str):
            data = data.encode("latin-1")
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET) as s:
            if receive_buffer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            s.settimeout(timeout)
            s.connect((address, self.port))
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
