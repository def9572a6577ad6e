"""The launcher as the tests and the benchmark run it: the registry file it
reads, a fake browser that records how it was started, and a copy of the
launcher in a folder of its own.

The end-to-end harness, the reliability runner, the Windows harness and the
benchmark all write these files through this module, so that a change to
what the launcher reads is made once. Every wait here is bounded.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

BROWSER_KEY = (r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows"
               r"\CurrentVersion\App Paths\IEXPLORE.EXE")
REGISTRY_HEADER = "Windows Registry Editor Version 5.00"

# The URL the launcher starts its browser at; its port is the server's.
START_URL_RE = re.compile(r"http://localhost:(\d+)/")


def source_dir():
    """The source tree: $VELMAR_SOURCE_DIR, else the one that holds this file."""
    return os.environ.get("VELMAR_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def launcher_binary():
    """The Linux launcher under test: $VELMAR_BINARY, else build/velmar of the source tree."""
    return os.environ.get("VELMAR_BINARY") or os.path.join(source_dir(), "build", "velmar")


# ---- registry files

def reg_string(text):
    """A quoted registry-file string with its backslashes and quotes escaped."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def registry_section(key, values):
    """One key of a registry file. `values` maps a value's name ("@" for the
    default value) to its text, or to None, which removes the value."""
    lines = ["[%s]" % key]
    for name, value in values.items():
        lines.append(("@" if name == "@" else reg_string(name)) + "="
                     + ("-" if value is None else reg_string(value)))
    return "\n".join(lines) + "\n"


def browser_section(command):
    """The key that names the browser the launcher starts."""
    return registry_section(BROWSER_KEY, {"@": command})


def content_type_section(extension, value):
    """The extension's key; value None removes its "Content Type" value."""
    return registry_section("HKEY_CLASSES_ROOT\\" + extension, {"Content Type": value})


def delete_key_section(key):
    return "[-%s]\n" % key


def registry_file(body, newline="\n"):
    """The whole file: the header, then the sections in `body`."""
    return (REGISTRY_HEADER + "\n\n" + body).replace("\n", newline)


def write_registry(path, body, newline="\n", encoding="utf-8"):
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(registry_file(body, newline))
    return path


# ---- velmar.ini

# Settings in two [Headers] sections (the name's case aside) with another
# section between, a value left empty and a header set twice: each build's
# tests read it in every encoding the launcher takes.
SETTINGS_IN_TWO_SECTIONS = ("[Headers]\r\n"
                            "Cross-Origin-Opener-Policy=same-origin\r\n"
                            "Cross-Origin-Resource-Policy=\r\n"
                            "[Other]\r\n"
                            "Referrer-Policy=no-referrer\r\n"
                            "[headers]\r\n"
                            "Cross-Origin-Embedder-Policy=require-corp\r\n"
                            "Cross-Origin-Opener-Policy=unsafe-none\r\n")


def settings_in_every_encoding(text):
    """(label, bytes) for the text as ANSI, UTF-8 with a mark, UTF-16 LE and BE."""
    return [("ANSI", text.encode("ascii")),
            ("UTF-8 with a mark", b"\xef\xbb\xbf" + text.encode()),
            ("UTF-16 LE", b"\xff\xfe" + text.encode("utf-16-le")),
            ("UTF-16 BE", b"\xfe\xff" + text.encode("utf-16-be"))]


# ---- fake browsers

# How a browser was started: its pid, its arguments one per line (renamed
# into place whole, so that a reader never sees part of them), and one line
# per start.
RECORD_START = """state='{state}'
printf '%s\\n' "$$" > "$state/browser-pid"
: > "$state/browser-args.tmp"
for arg in "$@"; do printf '%s\\n' "$arg" >> "$state/browser-args.tmp"; done
mv "$state/browser-args.tmp" "$state/browser-args"
echo started >> "$state/browser-starts"
"""

FAKE_BROWSER = """#!/bin/sh
# Stands in for the user's browser: records how it was started, then stays
# open until the test creates the release file (or until {seconds} s pass).
{record}i=0
while [ ! -e "$state/release" ] && [ "$i" -lt {ticks} ]; do
  sleep 0.05
  i=$((i + 1))
done
exit 0
"""

RECORDING_WRAPPER = """#!/bin/sh
# Records how a real browser was started, then becomes that browser.
{record}exec "$@"
"""


def record_start(state):
    """Shell lines that record, in the folder `state`, how the script was started."""
    return RECORD_START.format(state=state)


def fake_browser_script(state, hold_seconds=120):
    return FAKE_BROWSER.format(record=record_start(state), seconds=hold_seconds,
                               ticks=int(hold_seconds * 20))


def recording_wrapper_script(state):
    return RECORDING_WRAPPER.format(record=record_start(state))


def write_program(path, text):
    """Writes an executable script; its path."""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


# ---- a launcher in a folder of its own

class LauncherFolder:
    """A temporary folder for runs of one copy of the launcher.

    base/site holds the copy beside its content, base/state what the fake
    browser (base/fake-browser) records, base/data the site's saved state
    (its remembered port and browser profile) and base/registry.reg the
    registry file the launcher reads.
    """

    def __init__(self, binary, prefix, hold_seconds=120):
        if not os.access(binary, os.X_OK):
            raise AssertionError("launcher binary %s is missing; build it first "
                                 "(or set VELMAR_BINARY)" % binary)
        self.base = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.base, "site")
        self.state = os.path.join(self.base, "state")
        self.data_home = os.path.join(self.base, "data")
        os.mkdir(self.root)
        os.mkdir(self.state)
        self.executable = os.path.join(self.root, "velmar")
        shutil.copy2(binary, self.executable)
        self.registry_path = os.path.join(self.base, "registry.reg")
        self.fake_browser = write_program(os.path.join(self.base, "fake-browser"),
                                          fake_browser_script(self.state, hold_seconds))

    def write_registry(self, body):
        return write_registry(self.registry_path, body)

    def environment(self, extra=None):
        """The launcher's environment: this folder's registry file and saved
        state, no BROWSER, and no desktop, so that a warning box is a line on
        stderr and never waits."""
        env = dict(os.environ)
        env.pop("BROWSER", None)
        env["DISPLAY"] = ""
        env["WAYLAND_DISPLAY"] = ""
        env["XDG_DATA_HOME"] = self.data_home
        env["VELMAR_REGISTRY"] = self.registry_path
        env.update(extra or {})
        return env

    def wait_for_browser_args(self, proc, timeout, stderr=lambda: ""):
        """The arguments the browser recorded and the port of the start URL
        among them (None without one). AssertionError when the launcher
        `proc` ends first or `timeout` passes; `stderr` tells what it said."""
        record = os.path.join(self.state, "browser-args")
        deadline = time.monotonic() + timeout
        while not os.path.exists(record):
            if proc.poll() is not None:
                raise AssertionError("launcher exited with %s before starting the browser; "
                                     "stderr: %r" % (proc.returncode, stderr()))
            if time.monotonic() > deadline:
                raise AssertionError("browser not started within %.0f s; stderr: %r"
                                     % (timeout, stderr()))
            time.sleep(0.02)
        with open(record, encoding="utf-8", errors="surrogateescape") as f:
            argv = f.read().split("\n")[:-1]
        port = None
        for arg in argv:
            match = START_URL_RE.match(arg)
            if match:
                port = int(match.group(1))
                break
        return argv, port

    def forget_browser(self):
        """Readies the fake browser's records for another start."""
        for name in ("browser-args", "release"):
            path = os.path.join(self.state, name)
            if os.path.exists(path):
                os.remove(path)

    def release_browser(self):
        """Lets the fake browser end, as if the user closed it."""
        open(os.path.join(self.state, "release"), "w").close()

    def end(self, proc, timeout):
        """Releases the browser and waits for the launcher `proc`; kills it,
        by its pid, when it is still running after `timeout`."""
        self.release_browser()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=timeout)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)
