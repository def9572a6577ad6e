"""Helpers for the end-to-end tests of velmar.exe under Wine.

A `Launcher` owns a temporary folder with a copy of velmar.exe beside the
content it serves and a copy of the fake browser (fakebrowser.exe), which
records its command line and stays open until the test releases it; it is
registered as IE (App Paths IEXPLORE.EXE), or as Edge (msedge.exe). The
registry of the test session (the WINEPREFIX that CTest made) is set by
importing .reg files. HTTP goes from this Linux process to 127.0.0.1.
Every wait is bounded.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmar_testkit import registry_section, write_registry  # noqa: E402

WINE = os.environ.get("WINE") or "wine"
VELMAR_EXE = os.environ.get("VELMAR_EXE", "")
FAKEBROWSER_EXE = os.environ.get("FAKEBROWSER_EXE", "")
WINPROBE_EXE = os.environ.get("WINPROBE_EXE", "")

BROWSER_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE"
EDGE_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe"
# The application's name, which titles its warning boxes: the file name of
# the executable without its extension.
APP_NAME = "velmar"

# A browser that ends within 3 s of its start with status 0 has handed the
# page over, and the launcher serves on until the page is done with. Most
# tests release their fake browser that soon, so by default the launcher
# takes the page to be done with 1.5 s after its last connection (or its
# start); tests of that rule set their own times.
SHORT_HAND_OVER = {"VELMAR_IDLE_MS": "1500", "VELMAR_UNUSED_MS": "1500"}

START_TIMEOUT = 30.0
EXIT_TIMEOUT = 20.0
REQUEST_TIMEOUT = 20.0

HTTP_DATE = re.compile(r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT\Z")


VOLATILE_ENVIRONMENT = r"HKEY_CURRENT_USER\Volatile Environment"


def windows_path(path):
    """The Windows name of a Linux path, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_wine(*args, timeout=60, check=True):
    return subprocess.run([WINE, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout,
                          check=check)


def import_registry(sections):
    """Imports {key: {name: value}} (name "@" for the default value)."""
    body = "\n".join(registry_section(key, values) for key, values in sections.items())
    with tempfile.NamedTemporaryFile(suffix=".reg", delete=False) as f:
        path = f.name
    write_registry(path, body, newline="\r\n", encoding="ascii")
    try:
        run_wine("reg", "import", windows_path(path))
    finally:
        os.unlink(path)


def delete_registry_key(key):
    run_wine("reg", "delete", key, "/f", check=False)


def probe(*args, timeout=60):
    """Runs winprobe.exe; its output lines as {name: value} and a list."""
    result = run_wine(WINPROBE_EXE, *args, timeout=timeout, check=False)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    return result.returncode, lines


def read_response(sock, head_only=False, received=b""):
    """The bytes of one response from sock (received: what was read of it
    already), up to the end its Content-length marks; to the server's close
    where it has none. A HEAD's or a 304's ends with its header section."""
    data = received
    while True:
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            status, headers, _ = parse_response(data)
            if head_only or " 304 " in status + " ":
                return data[:head_end + 4]
            if "content-length" in headers:
                want = head_end + 4 + int(headers["content-length"])
                if len(data) >= want:
                    return data[:want]
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def parse_response(data):
    """(status line, headers {lower name: value}, body) of one response."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


class Launcher:
    """One run of velmar.exe in a content folder of its own."""

    def __init__(self, files=None, browser="fake", media_types=None, edge=False, times=SHORT_HAND_OVER):
        self.root = tempfile.mkdtemp(prefix="velmar-win32-")
        self.site = os.path.join(self.root, "site")
        self.browser_dir = os.path.join(self.root, "browser")
        os.makedirs(self.site)
        os.makedirs(self.browser_dir)
        shutil.copy(VELMAR_EXE, os.path.join(self.site, "velmar.exe"))
        shutil.copy(FAKEBROWSER_EXE, os.path.join(self.browser_dir, "fakebrowser.exe"))
        self.browser_exe = windows_path(os.path.join(self.browser_dir, "fakebrowser.exe"))
        self.exe = windows_path(os.path.join(self.site, "velmar.exe"))
        for name, content in (files or {}).items():
            path = os.path.join(self.site, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if name.endswith("/"):
                continue
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        # The site's state goes to this run's folder: the Wine session's
        # volatile environment gives each new process its LOCALAPPDATA.
        self.local_app_data = os.path.join(self.root, "local")
        import_registry({VOLATILE_ENVIRONMENT: {"LOCALAPPDATA": windows_path(self.local_app_data)}})
        if edge:
            shutil.copy(FAKEBROWSER_EXE, os.path.join(self.browser_dir, "msedge.exe"))
            self.browser_exe = windows_path(os.path.join(self.browser_dir, "msedge.exe"))
            import_registry({EDGE_KEY: {"@": self.browser_exe}})
        else:
            delete_registry_key(EDGE_KEY)
        if browser == "fake":
            import_registry({BROWSER_KEY: {"@": self.browser_exe}})
        elif browser is None:
            delete_registry_key(BROWSER_KEY)
        else:
            import_registry({BROWSER_KEY: {"@": browser}})
        if media_types:
            import_registry({f"HKEY_CLASSES_ROOT\\{ext}": {"Content Type": kind} for ext, kind in media_types.items()})
        self.environment = dict(os.environ, **times)
        self.process = None
        self.port = None
        self.command_line = None

    # ---- running ---------------------------------------------------------

    def start(self, *args, exe=None, stderr=subprocess.DEVNULL):
        """Runs velmar.exe with Wine's quoting of the given arguments; its
        standard error goes to `stderr` (a file, or nowhere)."""
        self.process = subprocess.Popen([WINE, exe or self.exe, *args], stdout=subprocess.DEVNULL,
                                        stderr=stderr, env=self.environment)
        return self

    def start_exactly(self, command_line):
        """Runs velmar.exe with exactly this Windows command line."""
        self.process = subprocess.Popen([WINE, WINPROBE_EXE, "run", command_line], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=self.environment)
        return self

    def wait_for_browser(self, timeout=START_TIMEOUT):
        """The browser's command line, once it has been started; sets port."""
        record = os.path.join(self.browser_dir, "commandline.txt")
        deadline = time.monotonic() + timeout
        while not os.path.exists(record):
            if time.monotonic() > deadline:
                raise AssertionError("the browser was not started")
            if self.process.poll() is not None:
                raise AssertionError(f"the launcher ended ({self.process.returncode}) without starting the browser")
            time.sleep(0.05)
        with open(record, encoding="utf-8") as f:
            self.command_line = f.read()
        match = re.search(r"http://localhost:(\d+)/", self.command_line)
        self.port = int(match.group(1)) if match else None
        return self.command_line

    def forget_browser(self):
        """Readies the fake browser for another start."""
        for name in ("commandline.txt", "release"):
            path = os.path.join(self.browser_dir, name)
            if os.path.exists(path):
                os.remove(path)

    def release_browser(self, status=0):
        with open(os.path.join(self.browser_dir, "release"), "w") as f:
            f.write(str(status))

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """The launcher's exit status (via winprobe's when started exactly)."""
        self.process.wait(timeout=timeout)
        if self.process.stdout is not None:
            out = self.process.stdout.read().decode("utf-8", "replace")
            match = re.search(r"status=(\d+)", out)
            return int(match.group(1)) if match else None
        return self.process.returncode

    def running(self):
        return self.process is not None and self.process.poll() is None

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.release_browser()
            try:
                self.process.wait(timeout=EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=EXIT_TIMEOUT)
        if self.process is not None and self.process.stdout is not None:
            self.process.stdout.close()
        delete_registry_key(EDGE_KEY)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- HTTP ------------------------------------------------------------

    def raw(self, request, port=None, address="127.0.0.1"):
        """Sends request bytes and reads one response, then closes first, as
        an HTTP client does after "Connection: close"."""
        with socket.create_connection((address, port or self.port), timeout=REQUEST_TIMEOUT) as s:
            s.sendall(request)
            return read_response(s, head_only=request.startswith(b"HEAD "))

    def request(self, target, method="GET", headers=None):
        lines = [f"{method} {target} HTTP/1.1", f"Host: localhost:{self.port}"]
        lines += [f"{name}: {value}" for name, value in (headers or {}).items()]
        return parse_response(self.raw(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")))


# A loopback address as /proc/net/tcp and tcp6 write it: the address's
# 32-bit words in this machine's byte order.
LOOPBACK = "0100007F"
IPV6_LOOPBACK = "00000000000000000000000001000000"


def session_listening(table="tcp"):
    """(address, port) of each socket the processes of this Wine session
    listen on, from /proc/net/tcp or tcp6; empty when the table is absent.

    Wine keeps sockets in its server process as well as in the program, so
    they are found through every process whose WINEPREFIX is this one.
    """
    if not os.path.exists(f"/proc/net/{table}"):
        return []
    marker = ("WINEPREFIX=" + os.environ.get("WINEPREFIX", "")).encode()
    inodes = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    found = set()
    with open(f"/proc/net/{table}") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state == "0A" and inode in inodes:
                address, _, port = local.partition(":")
                found.add((address, int(port, 16)))
    return sorted(found)


def time_wait_ends(port):
    """The TIME_WAIT rows of connections to 127.0.0.1:port in /proc/net/tcp,
    as [(side, other port)]: side "server" where the row is the server's
    end (its local port is port), "client" where it is the client's. Such
    rows belong to no process, so they are told apart by port alone."""
    rows = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            (local, local_port), (remote, remote_port) = (
                (address, int(hex_port, 16)) for address, _, hex_port in (field.partition(":") for field in fields[1:3]))
            if fields[3] != "06" or local != LOOPBACK or remote != LOOPBACK:
                continue
            if local_port == port:
                rows.append(("server", remote_port))
            elif remote_port == port:
                rows.append(("client", local_port))
    return rows


def session_listening_ports():
    """Ports listened on at 127.0.0.1 by the processes of this Wine session."""
    return [port for address, port in session_listening("tcp") if address == LOOPBACK]


def check_environment():
    """Fails at once when the test was not started with its programs."""
    missing = [name for name, value in (("VELMAR_EXE", VELMAR_EXE), ("FAKEBROWSER_EXE", FAKEBROWSER_EXE),
                                        ("WINPROBE_EXE", WINPROBE_EXE), ("WINEPREFIX", os.environ.get("WINEPREFIX")))
               if not value]
    if missing:
        raise SystemExit("not set: " + ", ".join(missing) + " (run through CTest in the Windows build)")
