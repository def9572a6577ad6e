#!/usr/bin/env python3
"""Page loads in a real browser: headless Chromium, on a fresh profile for
every visit, loads two pages from velmar and its peers in an interleaved
order, and each page's own clock says how long the load took.

- docs: a documentation page of 202 resources (12 style sheets, 40 scripts,
  150 images of 2-24 KiB); its time is the load event's, from the start of
  the navigation.
- game: a page whose script fetches 33 parts of 1 MiB; its time is when the
  last part has arrived whole.

Beside the peers, floor-direct (bench/floor_direct.c) serves the same pages
with velmar's own system calls and one request per connection, and nothing
else: what no build of this design can beat.

run.sh builds everything and calls this with --pageload; it can also be run
by hand with --bin (the benchmark's own programs) and --launcher (the Release
binary). The pages are made at run time; nothing is downloaded.
"""

import argparse
import fcntl
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

DOC_STYLES, DOC_SCRIPTS, DOC_IMAGES = 12, 40, 150
GAME_PARTS, GAME_PART_BYTES = 33, 1024 * 1024
PAGES = {"docs": "docs.html", "game": "game.html"}
PEER_NAMES = ("lighttpd", "nginx", "python")
# How long one visit may take before it counts as failed.
VISIT_LIMIT_S = 60


def png_of_size(size, rng):
    """A valid 1x1 PNG padded to size bytes with a private ancillary chunk,
    which decoders skip: the browser fetches and decodes it as an image."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
    tail = chunk(b"IDAT", zlib.compress(b"\x00\x00\x00\x00\x00")) + chunk(b"IEND", b"")
    pad = max(0, size - len(head) - len(tail) - 12)
    return head + chunk(b"paDd", rng.randbytes(pad)) + tail


def text_of_size(size, line):
    return (line * (size // len(line) + 1))[:size]


def make_pages(folder):
    rng = random.Random(34)
    os.makedirs(os.path.join(folder, "docs"))
    head, body = [], []
    for i in range(DOC_STYLES):
        name = f"docs/style{i:02d}.css"
        with open(os.path.join(folder, name), "w") as f:
            f.write(text_of_size(rng.randint(2, 12) * 1024, f".c{i} {{ margin: 0 {i}px; }}\n"))
        head.append(f'<link rel="stylesheet" href="{name}">')
    for i in range(DOC_SCRIPTS):
        name = f"docs/script{i:02d}.js"
        with open(os.path.join(folder, name), "w") as f:
            f.write(text_of_size(rng.randint(2, 16) * 1024, f"var v{i} = (v{i} || 0) + 1;\n"))
        body.append(f'<script src="{name}"></script>')
    for i in range(DOC_IMAGES):
        name = f"docs/figure{i:03d}.png"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png_of_size(rng.randint(2, 24) * 1024, rng))
        body.append(f'<p>Figure {i}</p><img src="{name}" width="64" height="64">')
    with open(os.path.join(folder, PAGES["docs"]), "w") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=utf-8><title>docs</title>" + "".join(head) +
                "<script>addEventListener('load', () => { const t = performance.now();"
                " const ok = performance.getEntriesByType('resource').filter(e => e.responseStatus === 200).length;"
                f" if (ok === {DOC_STYLES + DOC_SCRIPTS + DOC_IMAGES}) window.loadMs = t;"
                f" else window.loadFailed = ok + ' of {DOC_STYLES + DOC_SCRIPTS + DOC_IMAGES} resources'; }});</script>"
                "</head><body>" + "".join(body) + "</body></html>")
    os.makedirs(os.path.join(folder, "game"))
    block = rng.randbytes(GAME_PART_BYTES)
    for i in range(GAME_PARTS):
        with open(os.path.join(folder, f"game/part{i:02d}.bin"), "wb") as f:
            f.write(block)
    with open(os.path.join(folder, PAGES["game"]), "w") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=utf-8><title>game</title></head><body><script>\n"
                f"const parts = Array.from({{length: {GAME_PARTS}}}, (_, i) => "
                "`game/part${String(i).padStart(2, '0')}.bin`);\n"
                "Promise.all(parts.map(p => fetch(p).then(r => r.ok ? r.arrayBuffer() : Promise.reject(r.status))))\n"
                f"  .then(b => {{ if (b.every(x => x.byteLength === {GAME_PART_BYTES})) "
                "window.loadMs = performance.now(); else window.loadFailed = 'short'; })\n"
                "  .catch(e => { window.loadFailed = String(e); });\n"
                "</script></body></html>")


class Browser:
    """One headless Chromium on a fresh profile, driven over its DevTools pipe
    (fd 3 takes commands, fd 4 gives answers, each a JSON text ending in NUL)."""

    def __init__(self, chromium, cpus):
        self.profile = tempfile.mkdtemp(prefix="velmar-pageload.")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser's ends go to fds 3 and 4 through a shell; first above
        # them, so that moving one cannot overwrite the other.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)
        command = [chromium, "--headless=new", "--remote-debugging-pipe", f"--user-data-dir={self.profile}",
                   "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                   "--disable-extensions", "--disable-component-update", "--disable-sync", "--no-sandbox",
                   "about:blank"]
        self.proc = subprocess.Popen(
            ["taskset", "-c", cpus, "bash", "-c", f'exec 3<&{ends[0]} 4>&{ends[1]} {ends[0]}<&- {ends[1]}>&-; exec "$@"',
             "bash"] + command,
            stdout=subprocess.DEVNULL, stderr=None if os.environ.get("PAGELOAD_DEBUG") else subprocess.DEVNULL,
            pass_fds=ends)
        for fd in ends:
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def call(self, method, params=None, session=True, deadline=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                if deadline and time.monotonic() > deadline:
                    raise RuntimeError(f"{method}: no answer in time")
                more = os.read(self.from_browser, 65536)
                if not more:
                    raise RuntimeError("the browser closed its pipe")
                self.buffer += more
            text, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def visit(self, url):
        """The page's own load time in milliseconds."""
        deadline = time.monotonic() + VISIT_LIMIT_S
        # The browser's first page may not be listed the moment it answers.
        while True:
            targets = self.call("Target.getTargets", session=False, deadline=deadline)["targetInfos"]
            page = next((t for t in targets if t["type"] == "page"), None)
            if page is not None:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the browser opened no page")
            time.sleep(0.02)
        self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False, deadline=deadline)["sessionId"]
        self.call("Page.navigate", {"url": url}, deadline=deadline)
        while time.monotonic() < deadline:
            value = self.call("Runtime.evaluate", {"expression": "JSON.stringify([location.href, window.loadMs, "
                                                                 "window.loadFailed])", "returnByValue": True},
                              deadline=deadline)["result"].get("value")
            href, ms, failed = json.loads(value) if value else (None, None, None)
            if href == url and failed:
                raise RuntimeError(f"{url}: {failed}")
            if href == url and ms is not None:
                return ms
            time.sleep(0.02)
        raise RuntimeError(f"{url}: not loaded in {VISIT_LIMIT_S} s")

    def close(self):
        try:
            self.call("Browser.close", session=False, deadline=time.monotonic() + 5)
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with the benchmark's programs (fake_browser, client)")
    ap.add_argument("--launcher", required=True, help="the Release launcher binary")
    ap.add_argument("--visits", type=int, default=15, help="visits of each page per server (default 15)")
    ap.add_argument("--quick", action="store_true", help="3 visits, a rough look")
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--base", help="another launcher binary, visited in turn with the rest")
    ap.add_argument("--pages", default=",".join(PAGES), help="comma-separated pages to visit (default docs,game)")
    opts = ap.parse_args()
    visits = 3 if opts.quick else opts.visits
    pages = {name: PAGES[name] for name in opts.pages.split(",")}
    ctx = bench.Context(opts)
    servers = [bench.Launcher()]
    for name in PEER_NAMES:
        if shutil.which(bench.PEER_PROGRAMS[name]):
            servers.append(bench.PEERS[name]())
        else:
            bench.log(f"{name}: not installed, skipped")
    # The floor of velmar's design: its system calls for each request, one
    # request per connection, and nothing else.
    servers.append(bench.FloorDirect())
    if opts.base:
        servers.append(bench.Launcher(bench.BASE))
    times = {(s.name, page): [] for s in servers for page in pages}
    try:
        ctx.prepare(opts.launcher, sizes={bench.SMALL: 1024})
        make_pages(ctx.content)
        if opts.base:
            ctx.add_base(servers[-1], opts.base)
        for server in servers:
            server.start(ctx)
            bench.wait_ready(ctx, server)
        bench.log(f"servers on CPU {ctx.server_cpu}, the browser on {ctx.client_cpu_list}; "
                  f"{visits} visits of each page per server")
        for i in range(visits):
            shift = i % len(servers)
            for server in servers[shift:] + servers[:shift]:
                for page, path in pages.items():
                    browser = Browser(opts.chromium, ctx.client_cpu_list)
                    try:
                        times[(server.name, page)].append(browser.visit(f"http://127.0.0.1:{server.port}/{path}"))
                    except (RuntimeError, OSError) as e:
                        bench.log(f"  {server.name} {page}: {e}")
                        times[(server.name, page)].append(None)
                    finally:
                        browser.close()
    finally:
        ctx.cleanup(False)
    rows = []
    for page in pages:
        base = times.get(("lighttpd", page))
        for server in servers:
            mine = times[(server.name, page)]
            good = [t for t in mine if t is not None]
            ratios = bench.pair_ratios(mine, base) if base else []
            rows.append([page, server.name, f"{statistics.median(good):.0f}" if good else "-",
                         f"{min(good):.0f}–{max(good):.0f}" if good else "-",
                         f"{statistics.median(ratios):.2f}×" if ratios else "-",
                         f"{len(good)}/{len(mine)}"])
    print(f"Page loads in headless Chromium, a fresh profile per visit, {visits} interleaved visits per page and server")
    print(bench.table(["page", "server", "median ms", "range ms", "over lighttpd (per visit)", "visits"], rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
