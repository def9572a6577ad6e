#!/usr/bin/env python3
"""A bundle against the same content in a folder, paired as the main
benchmark pairs its figures: slices that alternate between the two, the
order turning from pair to pair, each goal's ratio the median of its pairs'.

  start-up: from exec to the first answer, with 10,000 small files (the
    bundle reads and checks its whole archive index at start); a slice is
    the median of five starts.
  page load: the sample site's page and the files it loads (index.html,
    style.css, app.js, logo.svg), each on a connection of its own as a
    browser that accepts gzip asks for them; a slice counts the loads
    finished in about a second.

  python3 bench/bundle.py [--binary build/velmar] [--pairs 9] [--slice 1.0]

Goals: each figure of the bundle within 1.2x of the folder's.
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
ENTRIES = 10000
PAGE = ["/index.html", "/style.css", "/app.js", "/logo.svg"]
FAKE_BROWSER = """#!/bin/sh
echo "$@" > "$BENCH_URLFILE"
exec sleep 60
"""
REGISTRY = ("Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE]\n"
            "@=\"%s\"\n")


class Site:
    """A launcher on some content, as a folder or as a bundle."""

    def __init__(self, work, name, binary, content, bundled):
        self.name = name
        self.work = work
        root = os.path.join(work, name)
        os.mkdir(root)
        if bundled:
            env = dict(os.environ, VELMAR_LAUNCHER=binary, BUNDLE_OUT=root)
            env.pop("VELMAR_LAUNCHER_EXE", None)
            subprocess.run(["bash", os.path.join(SOURCE, "scripts", "bundle.sh"), content, "velmar"], env=env,
                           check=True, capture_output=True, timeout=300)
        else:
            shutil.copytree(content, root, dirs_exist_ok=True)
            shutil.copy2(binary, os.path.join(root, "velmar"))
        self.executable = os.path.join(root, "velmar")
        self.urlfile = os.path.join(work, name + ".url")
        self.env = dict(os.environ, VELMAR_REGISTRY=os.path.join(work, "registry.reg"), DISPLAY="",
                        WAYLAND_DISPLAY="", XDG_DATA_HOME=os.path.join(work, name + "-data"),
                        BENCH_URLFILE=self.urlfile)
        self.proc = None
        self.port = None

    def start(self):
        if os.path.exists(self.urlfile):
            os.unlink(self.urlfile)
        began = time.perf_counter()
        self.proc = subprocess.Popen([self.executable], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = began + 10
        while self.port is None or not self.answers():
            if time.perf_counter() > deadline:
                raise RuntimeError("%s did not start" % self.name)
            if self.port is None:
                try:
                    with open(self.urlfile) as f:
                        text = f.read()
                    if text.endswith("\n") and "localhost:" in text:
                        self.port = int(text.split("localhost:", 1)[1].split("/", 1)[0])
                except OSError:
                    pass
        return (time.perf_counter() - began) * 1000

    def answers(self):
        try:
            return fetch(self.port, "/index.html").startswith(b"HTTP/1.1 200")
        except OSError:
            return False

    def stop(self):
        if self.proc is not None:
            # The launcher's browser is in its process group; the launcher
            # ends with it, as when its window closes.
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        self.proc = None
        self.port = None


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost:%d\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n"
                  % (path.encode(), port))
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def startup_slice(site):
    times = []
    for _ in range(5):
        times.append(site.start())
        site.stop()
    return statistics.median(times)


def page_slice(site, seconds):
    loads = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        for path in PAGE:
            if not fetch(site.port, path).startswith(b"HTTP/1.1 200"):
                raise RuntimeError("%s: %s not answered" % (site.name, path))
        loads += 1
    return loads / seconds


def paired(a, b, measure, pairs):
    """Pair ratios a/b, the slices' order turning from pair to pair."""
    ratios = []
    for k in range(pairs):
        first, second = (a, b) if k % 2 == 0 else (b, a)
        figures = {first.name: measure(first), second.name: measure(second)}
        ratios.append(figures[a.name] / figures[b.name])
    return ratios


def verdict(label, ratios, target, sense):
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    median = statistics.median(ratios)
    met = median <= target if sense == "<=" else median >= target
    print("%-40s %s %.2f×  median %.2f×  IQR %.2f–%.2f  %s"
          % (label, sense, target, median, q[0], q[2], "met" if met else "missed"))
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(SOURCE, "build", "velmar"))
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--slice", type=float, default=1.0)
    opts = parser.parse_args()
    binary = os.path.abspath(opts.binary)
    work = tempfile.mkdtemp(prefix="velmar-bundle-bench-")
    sites = []
    try:
        with open(os.path.join(work, "fake-browser"), "w") as f:
            f.write(FAKE_BROWSER)
        os.chmod(os.path.join(work, "fake-browser"), 0o755)
        with open(os.path.join(work, "registry.reg"), "w") as f:
            f.write(REGISTRY % os.path.join(work, "fake-browser"))

        many = os.path.join(work, "many")
        for k in range(ENTRIES):
            folder = os.path.join(many, "d%03d" % (k // 100))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "file%05d.js" % k), "w") as f:
                f.write(("var x%d = %d;\n" % (k, k)) * 20)
        with open(os.path.join(many, "index.html"), "w") as f:
            f.write("<p>many files</p>")
        sample = os.path.join(SOURCE, "sample")

        folder_many = Site(work, "folder-many", binary, many, False)
        bundle_many = Site(work, "bundle-many", binary, many, True)
        folder_page = Site(work, "folder-page", binary, sample, False)
        bundle_page = Site(work, "bundle-page", binary, sample, True)
        sites = [folder_many, bundle_many, folder_page, bundle_page]

        startup = paired(bundle_many, folder_many, startup_slice, opts.pairs)
        for site in (folder_page, bundle_page):
            site.start()
        pages = paired(bundle_page, folder_page, lambda s: page_slice(s, opts.slice), opts.pairs)
        met = [verdict("start-up, %d entries: bundle vs folder" % ENTRIES, startup, 1.2, "<="),
               verdict("page loads per second: bundle vs folder", pages, 1 / 1.2, ">=")]
        return 0 if all(met) else 1
    finally:
        for site in sites:
            site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
