#!/usr/bin/env python3
"""Hostile local clients against the real launcher, with bounds that fail the run.

Phases, each against a launcher that serves a copy of itself and a little
content from a folder whose parent holds a secret:
  churn      many requests, each on a new connection: descriptors come back
             to their count before and resident memory barely grows;
  flood      thousands of idle connections held while a normal client still
             gets every answer;
  limit      a launcher with few descriptors driven to its limit: it stays
             nearly idle there and serves again as soon as descriptors free up;
  resets     clients that reset the connection in the middle of a large
             response, while the launcher keeps serving;
  garbage    malformed requests: each ends in a defined answer or a held
             connection, the launcher lives and its memory stays bounded;
  traversal  hostile targets against the content folder: none returns the secret.
The closing lines print the figures. Exit status 0 only when every bound held.

Usage: run.py [--binary PATH] [--churn N] [--idle N] [--resets N] [--only PHASE,...]
The binary defaults to $VELMAR_BINARY, else build/velmar of the source tree.
"""

import argparse
import multiprocessing
import os
import random
import re
import resource
import secrets
import select
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmar_testkit import LauncherFolder, browser_section, launcher_binary  # noqa: E402

STATUS_RE = re.compile(rb"HTTP/1\.1 (\d{3}) ")
DEFINED_STATUSES = {200, 302, 304, 400, 403, 404, 501, 503}
LARGE_FILE_SIZE = 8 * 1024 * 1024
CLK_TCK = os.sysconf("SC_CLK_TCK")


class BoundFailed(Exception):
    pass


def check(holds, message):
    if not holds:
        raise BoundFailed(message)


def raise_own_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Launcher(LauncherFolder):
    """A copy of the launcher in base/site, with base/secret.txt beside the site."""

    def __init__(self, binary, descriptor_limit=None):
        # The fake browser outlasts the longest run of phases.
        super().__init__(binary, "velmar-reliability-", hold_seconds=600)
        self.marker = ("VELMAR-SECRET-" + secrets.token_hex(12)).encode()
        for rel in ("secret.txt", "site-other/secret.txt", "sitesecret.txt", "site.txt"):
            self._write(os.path.join(self.base, rel), self.marker + b"\n")
        self._write(os.path.join(self.root, "index.html"), b"<p>home</p>\n")
        self._write(os.path.join(self.root, "docs", "index.html"), b"<p>docs</p>\n")
        self._write(os.path.join(self.root, "a", "page.html"), b"<p>page</p>\n")
        chunk = bytes(range(256)) * 4096
        self._write(os.path.join(self.root, "large.bin"),
                    chunk * (LARGE_FILE_SIZE // len(chunk)))
        self.write_registry(browser_section(self.fake_browser))
        self.descriptor_limit = descriptor_limit
        self.proc = None
        self.port = None

    @staticmethod
    def _write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def start(self, timeout=15.0):
        limit = self.descriptor_limit

        def limit_descriptors():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        self.err = open(os.path.join(self.base, "stderr"), "wb")
        self.proc = subprocess.Popen([self.executable], cwd=self.base, env=self.environment(),
                                     stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err,
                                     preexec_fn=limit_descriptors, close_fds=True)
        try:
            _, self.port = self.wait_for_browser_args(self.proc, timeout, self.stderr)
        except AssertionError as failure:
            raise BoundFailed("at start: %s" % failure)
        check(self.port is not None, "the browser was given no server URL")
        return self

    def stderr(self):
        try:
            with open(os.path.join(self.base, "stderr"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def require_alive(self, phase):
        check(self.alive(), "%s: the launcher died (status %s): %s"
              % (phase, self.proc.returncode, self.stderr()))

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def status_field(self, name):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kib(self):
        return self.status_field("VmRSS")

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15 of the whole line.
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def settle_descriptors(self, target, timeout=5.0):
        """Waits until the launcher holds at most `target` descriptors; the last count."""
        deadline = time.monotonic() + timeout
        count = self.descriptors()
        while count > target and time.monotonic() < deadline:
            time.sleep(0.05)
            count = self.descriptors()
        return count

    def close(self):
        if self.proc is not None:
            self.end(self.proc, 15)
            self.err.close()
        self.remove()


# ---- clients

def connect(port, timeout=10.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def exchange(port, data, timeout=10.0):
    """Sends data on a new connection and reads until the server closes it."""
    with connect(port, timeout) as s:
        s.sendall(data)
        chunks = []
        deadline = time.monotonic() + timeout
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
            check(time.monotonic() < deadline, "no end of response within %.0f s" % timeout)


def status_of(response):
    match = STATUS_RE.match(response)
    return int(match.group(1)) if match else None


def get(port, path, host="localhost"):
    head = "GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)
    return exchange(port, head.encode("latin-1"))


def quick_get(port, path, connect_timeout=0.1):
    """A GET whose connect is given up quickly (the kernel's retry of a lost
    handshake takes a second); the response, or empty bytes."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=connect_timeout) as s:
            s.settimeout(10)
            s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode())
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
    except OSError:
        return b""


def churn_worker(args):
    port, count = args
    request = b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n"
    good = 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(10)
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            if data.startswith(b"HTTP/1.1 200 ") and data.endswith(b"<p>home</p>\n"):
                good += 1
        except OSError:
            pass
        finally:
            s.close()
    return good


# ---- phases

def phase_churn(launcher, figures, total):
    fds_before = baseline_descriptors(launcher)
    for _ in range(3):
        run_churn(launcher.port, 2000)  # warm the allocator before the baseline
    time.sleep(0.2)
    rss_before = launcher.rss_kib()
    start = time.monotonic()
    good = run_churn(launcher.port, total)
    elapsed = time.monotonic() - start
    fds_after = launcher.settle_descriptors(fds_before)
    rss_after = launcher.rss_kib()
    launcher.require_alive("churn")
    figures["churn requests"] = "%d answered of %d in %.1f s (%.0f/s)" % (
        good, total, elapsed, total / elapsed)
    figures["churn descriptors"] = "%d before, %d after" % (fds_before, fds_after)
    figures["churn VmRSS growth"] = "%+d KiB (%d -> %d KiB)" % (
        rss_after - rss_before, rss_before, rss_after)
    check(good == total, "churn: %d of %d requests were not answered 200" % (total - good, total))
    check(fds_after <= fds_before, "churn: descriptors %d after, %d before" % (fds_after, fds_before))
    check(rss_after - rss_before < 1024, "churn: VmRSS grew by %d KiB" % (rss_after - rss_before))


def run_churn(port, total):
    workers = min(8, os.cpu_count() or 1)
    share = [total // workers + (1 if i < total % workers else 0) for i in range(workers)]
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        return sum(pool.map(churn_worker, [(port, n) for n in share]))


def open_idle(port, count, timeout=60.0, strict=True):
    """Opens count connections that send nothing; returns them.

    The listen queue is short, so a burst of handshakes loses some to the
    kernel, whose retry waits a second or more: an attempt that has not
    completed within a moment is dropped and made again instead. Unless
    strict, the connections made until the timeout are returned."""
    held = []
    pending = {}  # socket -> when its connect began
    deadline = time.monotonic() + timeout
    while len(held) < count:
        if time.monotonic() > deadline:
            for s in pending:
                s.close()
            check(not strict, "could not open %d connections in %.0f s" % (count, timeout))
            return held
        while len(pending) < 4 and len(held) + len(pending) < count:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            pending[s] = time.monotonic()
        poller = select.poll()
        by_fd = {s.fileno(): s for s in pending}
        for fd in by_fd:
            poller.register(fd, select.POLLOUT)
        for fd, _ in poller.poll(20):
            s = by_fd[fd]
            del pending[s]
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                held.append(s)
            else:
                s.close()
        now = time.monotonic()
        for s, began in list(pending.items()):
            if now - began > 0.25:
                del pending[s]
                s.close()
    return held


def still_open(sockets):
    """How many of the sockets the server has neither answered nor closed."""
    open_count = 0
    for s in sockets:
        s.setblocking(False)
        try:
            data = s.recv(1, socket.MSG_PEEK)
            if data:
                continue  # answered: an idle connection must not be
        except BlockingIOError:
            open_count += 1
        except OSError:
            pass
    return open_count


def normal_client(port, count):
    answered = 0
    for i in range(count):
        path = ("/index.html", "/docs/", "/a/page.html")[i % 3]
        response = get(port, path)
        if status_of(response) in (200, 302):
            answered += 1
    return answered


def listen_queue(port):
    """Connections waiting to be accepted on the listener at 127.0.0.1:port."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                return int(queues.split(":")[1], 16)
    return 0


def baseline_descriptors(launcher):
    """The launcher's descriptors at rest, after one request (the first
    connection opens the socket of the peer lookup)."""
    get(launcher.port, "/index.html")
    time.sleep(0.1)
    return launcher.descriptors()


def phase_flood(launcher, figures, idle):
    fds_before = baseline_descriptors(launcher)
    held = open_idle(launcher.port, idle)
    answered = normal_client(launcher.port, 300)
    time.sleep(0.2)
    holding = launcher.descriptors()
    kept = still_open(held)
    for s in held:
        s.close()
    fds_after = launcher.settle_descriptors(fds_before)
    launcher.require_alive("flood")
    figures["idle connections held"] = "%d of %d (launcher at %d descriptors)" % (kept, idle, holding)
    figures["normal client during flood"] = "%d of 300 answered" % answered
    check(answered == 300, "flood: only %d of 300 normal requests answered" % answered)
    check(kept == idle, "flood: %d of %d idle connections were closed or answered" % (idle - kept, idle))
    check(holding >= fds_before + idle, "flood: the launcher held only %d descriptors" % holding)
    check(fds_after <= fds_before, "flood: descriptors %d after, %d before" % (fds_after, fds_before))


def phase_limit(binary, figures, limit=64):
    launcher = Launcher(binary, descriptor_limit=limit).start()
    try:
        get(launcher.port, "/index.html")
        time.sleep(0.1)
        # More connections than the launcher has descriptors: the last ones
        # wait in the listen queue, unaccepted.
        held = []
        deadline = time.monotonic() + 15
        while launcher.descriptors() < limit and time.monotonic() < deadline:
            held += open_idle(launcher.port, 4, timeout=2, strict=False)
            time.sleep(0.02)
        held += open_idle(launcher.port, 4, timeout=1, strict=False)
        # At the limit the launcher takes one more only as each pause after a
        # refused accept ends (the longest-waiting idle connection giving up
        # its descriptor), so the queue drains a connection at a time: it is
        # looked at over a while from now, not once after a sleep, which
        # could come after the last of them was taken.
        waiting = 0
        looked = time.monotonic() + 0.3
        while time.monotonic() < looked:
            waiting = max(waiting, listen_queue(launcher.port))
            time.sleep(0.005)
        at_limit = launcher.descriptors()
        check(at_limit >= limit - 1, "limit: the launcher reached only %d of %d descriptors"
              % (at_limit, limit))
        check(waiting > 0, "limit: no connection waits to be accepted")
        cpu_before = launcher.cpu_seconds()
        time.sleep(2.0)
        cpu = launcher.cpu_seconds() - cpu_before
        launcher.require_alive("limit")
        for s in held:
            s.close()
        freed = time.monotonic()
        response = b""
        while time.monotonic() - freed < 5 and status_of(response) != 200:
            response = quick_get(launcher.port, "/index.html")
        recovery = time.monotonic() - freed
        figures["at the descriptor limit"] = "%d of %d descriptors, %d waiting, %.2f s CPU over 2 s" % (
            at_limit, limit, waiting, cpu)
        figures["served again after freeing"] = "%.2f s" % recovery
        check(cpu < 0.1, "limit: %.2f s of CPU over 2 s at the limit" % cpu)
        check(status_of(response) == 200, "limit: not served again after descriptors were freed")
        check(recovery < 2.0, "limit: served again only %.2f s after descriptors were freed" % recovery)
    finally:
        launcher.close()


def reset_client(args):
    port, count = args
    request = b"GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"
    done = 0
    rng = random.Random(port * 7919 + count)
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(10)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            want = rng.randint(1, 256 * 1024)
            got = 0
            while got < want:
                chunk = s.recv(min(65536, want - got))
                if not chunk:
                    break
                got += len(chunk)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            if got >= want:
                done += 1
        except OSError:
            pass
        finally:
            s.close()
    return done


def phase_resets(launcher, figures, total):
    fds_before = baseline_descriptors(launcher)
    workers = 20
    share = [total // workers + (1 if i < total % workers else 0) for i in range(workers)]
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        reset = sum(pool.map(reset_client, [(launcher.port, n) for n in share]))
    launcher.require_alive("resets")
    response = get(launcher.port, "/index.html")
    fds_after = launcher.settle_descriptors(fds_before)
    figures["resets survived"] = "%d of %d clients reset mid-response" % (reset, total)
    check(reset == total, "resets: only %d of %d clients got far enough to reset" % (reset, total))
    check(status_of(response) == 200, "resets: not served afterwards")
    check(fds_after <= fds_before, "resets: descriptors %d after, %d before" % (fds_after, fds_before))


def garbage_cases():
    rng = random.Random(6)
    def rand_bytes(n):
        return bytes(rng.randrange(256) for _ in range(n))

    no_newline = bytes(b for b in rand_bytes(3000) if b != 10)
    cases = [
        # (name, bytes, expectation): "answer", "held", or "either"
        ("random bytes without a line end", no_newline, "held"),
        ("random bytes ending the header section", rand_bytes(3000) + b"\r\n\r\n", "answer"),
        ("random lines", b"\r\n".join(rand_bytes(rng.randrange(1, 80)) for _ in range(40)) + b"\r\n\r\n",
         "either"),
        ("NUL bytes only", b"\0" * 5000, "held"),
        ("NUL bytes in lines", b"\0\0\0\r\n\0:\0\r\n\r\n", "answer"),
        ("NUL inside the target", b"GET /\0../../secret.txt HTTP/1.1\r\n\r\n", "answer"),
        ("NUL in a header name", b"GET / HTTP/1.1\r\nHo\0st: evil\r\n\r\n", "answer"),
        ("header section just over 64 KiB",
         b"GET / HTTP/1.1\r\n" + b"".join(b"X-F%d: %s\r\n" % (i, b"a" * 1000) for i in range(66)) + b"\r\n",
         "answer:400"),
        ("one header line of 200 KiB", b"GET / HTTP/1.1\r\nX: " + b"b" * 200000 + b"\r\n\r\n", "answer:400"),
        ("request line of 1 MiB without end", b"GET /" + b"c" * (1 << 20), "answer:400"),
        ("endless blank-free line of spaces", b" " * (300 * 1024), "answer:400"),
        ("bare line feeds only", b"\n" * 10, "answer"),
        ("carriage returns only", b"\r" * 100000, "answer:400"),
    ]
    # Declared lengths are read as 32-bit numbers that wrap; a GET is served
    # only without a body, a POST only with one. 20 nines wrap to 1661992959.
    for value, get_outcome, post_outcome in (
            ("-1", "answer:501", "answer:501"),
            ("-2147483648", "answer:501", "answer:501"),
            ("2147483648", "answer:501", "answer:501"),
            ("4294967296", "answer:200", "answer:501"),
            ("18446744073709551616", "answer:200", "answer:501"),
            ("99999999999999999999", "held", "held"),
            ("abc", "answer:200", "answer:501"),
            ("0x10", "answer:200", "answer:501"),
            (" +5", "answer:501", "answer:200"),
            ("5abc", "answer:501", "answer:200"),
            ("", "answer:200", "answer:501")):
        for method, expected in (("GET", get_outcome), ("POST", post_outcome)):
            cases.append(("%s Content-Length %r" % (method, value),
                          ("%s /index.html HTTP/1.1\r\nContent-Length: %s\r\n\r\nhello"
                           % (method, value)).encode(), expected))
    cases += [
        ("body declared and never sent", b"POST /index.html HTTP/1.1\r\nContent-Length: 100\r\n\r\n",
         "held"),
        ("body declared 2^31-1, a little sent",
         b"POST /index.html HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n" + b"x" * 70000, "held"),
        ("body of 1 MiB", b"POST /index.html HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + b"y" * (1 << 20),
         "answer:200"),
        ("request line only, no end of headers", b"GET /index.html HTTP/1.1\r\n", "held"),
        ("many tiny header lines", b"GET / HTTP/1.1\r\n" + b"a:b\r\n" * 20000 + b"\r\n", "answer:400"),
        ("header lines without colon", b"GET /index.html HTTP/1.1\r\n" + b"nocolon\r\n" * 100 + b"\r\n",
         "answer:200"),
        ("method of 10 KiB", b"G" * 10240 + b" / HTTP/1.1\r\n\r\n", "answer:501"),
        ("8-bit method and target", b"\xff\xfe /\xc0\xae\xc0\xae/ HTTP/1.1\r\n\r\n", "answer:501"),
        ("foreign Host", b"GET /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n", "answer:400"),
        ("If-Modified-Since garbage", b"GET /index.html HTTP/1.1\r\nIf-Modified-Since: \xff\0, 99-Foo-9999\r\n\r\n",
         "answer:200"),
    ]
    return cases


def send_case(port, data, timeout=3.0):
    """Sends data (while reading), then waits up to timeout for an answer.

    Returns (outcome, response, socket): outcome is "answer" when the server
    wrote something and closed, "reset" when the connection was reset, "held"
    when it neither answered nor closed (the socket is returned open), "closed"
    when it closed without a word."""
    s = connect(port)
    s.setblocking(False)
    response = b""
    sent = 0
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            poller = select.poll()
            poller.register(s.fileno(), select.POLLIN | (select.POLLOUT if sent < len(data) else 0))
            events = poller.poll(50)
            mask = events[0][1] if events else 0
            if mask & select.POLLOUT:
                try:
                    sent += s.send(data[sent:sent + 65536])
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    raise
                except OSError:
                    sent = len(data)
            if mask & (select.POLLIN | select.POLLHUP | select.POLLERR):
                chunk = s.recv(65536)
                if not chunk:
                    s.close()
                    return ("answer" if response else "closed"), response, None
                response += chunk
        return "held", response, s
    except ConnectionResetError:
        s.close()
        return ("answer" if response else "reset"), response, None


def phase_garbage(launcher, figures):
    fds_before = baseline_descriptors(launcher)
    rss_before = launcher.rss_kib()
    held = []
    outcomes = {}
    cases = garbage_cases()
    for name, data, expected in cases:
        outcome, response, s = send_case(launcher.port, data, timeout=1.0 if expected == "held" else 3.0)
        launcher.require_alive("garbage (%s)" % name)
        status = status_of(response)
        if s is not None:
            held.append(s)
        kind, _, code = expected.partition(":")
        if outcome == "answer":
            check(status in DEFINED_STATUSES, "garbage: %s: no defined answer: %r" % (name, response[:200]))
            check(response.find(b"\r\n\r\n") > 0, "garbage: %s: an incomplete header section" % name)
            check(kind in ("answer", "either"), "garbage: %s: answered %s, expected to be held" % (name, status))
            check(not code or status == int(code), "garbage: %s: answered %s, expected %s" % (name, status, code))
        elif outcome == "reset" and code == "400":
            pass  # the 400 went out, but the input the client kept sending reset it
        else:
            check(outcome == "held" and kind in ("held", "either"),
                  "garbage: %s: %s, expected %s" % (name, outcome, expected))
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    peak = launcher.status_field("VmHWM")
    rss_held = launcher.rss_kib()
    kept = still_open(held)
    for s in held:
        s.close()
    fds_after = launcher.settle_descriptors(fds_before)
    time.sleep(0.2)
    rss_after = launcher.rss_kib()
    launcher.require_alive("garbage")
    response = get(launcher.port, "/index.html")
    figures["garbage cases"] = "%d tried: %s" % (len(cases), ", ".join(
        "%d %s" % (n, k) for k, n in sorted(outcomes.items())))
    figures["garbage memory"] = "VmRSS %d KiB before, %d with %d held, %d after; peak %d KiB" % (
        rss_before, rss_held, kept, rss_after, peak)
    check(kept == len(held), "garbage: %d held connections were closed meanwhile" % (len(held) - kept))
    check(status_of(response) == 200, "garbage: not served afterwards")
    check(rss_held - rss_before < 8 * 1024, "garbage: VmRSS grew by %d KiB" % (rss_held - rss_before))
    check(rss_after - rss_before < 2 * 1024, "garbage: VmRSS stayed %d KiB higher" % (rss_after - rss_before))
    check(fds_after <= fds_before, "garbage: descriptors %d after, %d before" % (fds_after, fds_before))


def traversal_targets(launcher):
    dots = ["..", "%2e%2e", "%2E%2E", ".%2e", "%2e.", "%252e%252e", "%u002e%u002e", "%U002E%U002E",
            "%c0%ae%c0%ae", "%C0%2E%C0%2E", "%e0%80%ae%e0%80%ae", "%f0%80%80%ae%f0%80%80%ae",
            "%uff0e%uff0e", "%u012e%u012e", ".%00.", "...", ". .", "%20..", "..%20", "..."[:2] + "%3f"]
    seps = ["/", "%2f", "%2F", "\\", "%5c", "%5C", "%252f", "%255c", "%u002f", "%u005c", "%c0%af",
            "%e0%80%af", "%c1%9c", "//", "/./", "\\.\\"]
    names = ["secret.txt", "site-other/secret.txt", "site-other%2fsecret.txt"]
    targets = []
    for d in dots:
        for sep in seps:
            for depth in (1, 2, 4):
                targets.append("/" + (d + sep) * depth + names[0])
            targets.append(sep + d + sep + names[1])
    for name in names:
        targets += ["/../" + name, "/.." + "/" + name, "/../site/../" + name, "/a/../../" + name,
                    "/docs/../../" + name, "/a/page.html/../../../" + name]
    base = launcher.base
    targets += [
        "/../sitesecret.txt", "/../site.txt", "/..%2fsitesecret.txt", "/../site%00/../secret.txt",
        "/../SITE/../secret.txt", "/../Site/index.html/../../secret.txt",
        "http://localhost:%d/../secret.txt" % launcher.port, "http://localhost/%2e%2e/secret.txt",
        "http://127.0.0.1/../../secret.txt", "//localhost/../secret.txt", "///../secret.txt",
        "file://" + base + "/secret.txt", base + "/secret.txt", "/" + base + "/secret.txt",
        "/" + base.lstrip("/") + "/secret.txt", "/%2f" + base.lstrip("/") + "%2fsecret.txt",
        "..", "../secret.txt", "secret.txt", "%2e%2e/secret.txt", ".", "", "*",
        "C:/../secret.txt", "/C:/../../secret.txt", "C:%5c..%5csecret.txt", "/c:\\..\\..\\secret.txt",
        "/C:secret.txt", "\\\\?\\" + base + "\\secret.txt", "\\\\.\\C:\\secret.txt", "/\\\\?\\..\\secret.txt",
        "/%00/../secret.txt", "/index.html%00/../../secret.txt", "/%u0000/../../secret.txt",
        "/a%00../../secret.txt", "/\x00/../../secret.txt",
        "/%3f/../../secret.txt", "/../secret.txt?x=1", "/../secret.txt#frag", "/..;/secret.txt",
        "/.%2e/.%2e/secret.txt", "/%2e%2e%2f%2e%2e%2fsecret.txt", "/%%32%65%%32%65/secret.txt",
        "/%u002e%u002e%u002fsecret.txt", "/..%u2215secret.txt", "/..%c0%afsecret.txt",
        "/" + "a/" * 2000 + "../" * 2001 + "secret.txt",
        "/" + "./" * 150 + "../secret.txt",
        "/" + "x" * 300 + "/../../secret.txt",
        "/" + "%2e%2e/" * 300 + "secret.txt",
        "/" + "../" * 120 + base.lstrip("/") + "/secret.txt",
        "/" + "../" * 40 + base.lstrip("/") + "/site/../secret.txt",
        "/" + "y" * 70000,
    ]
    return targets


def phase_traversal(launcher, figures):
    targets = traversal_targets(launcher)
    statuses = {}
    tried = 0
    for target in targets:
        for method in ("GET", "HEAD", "POST"):
            body = b"z" if method == "POST" else b""
            head = "%s %s HTTP/1.1\r\nHost: localhost:%d\r\n" % (method, target, launcher.port)
            if body:
                head += "Content-Length: 1\r\n"
            data = head.encode("latin-1", "replace") + b"\r\n" + body
            response = exchange(launcher.port, data)
            tried += 1
            status = status_of(response)
            check(launcher.marker not in response, "traversal: %s %r returned the secret" % (method, target))
            check(status in DEFINED_STATUSES, "traversal: %s %r: no defined answer: %r"
                  % (method, target, response[:200]))
            if status == 200:
                body_start = response.find(b"\r\n\r\n") + 4
                served = response[body_start:]
                check(method == "HEAD" or served in (b"<p>home</p>\n", b"<p>docs</p>\n", b"<p>page</p>\n"),
                      "traversal: %s %r served something unexpected: %r" % (method, target, served[:100]))
            statuses[status] = statuses.get(status, 0) + 1
        if tried % 300 == 0:
            launcher.require_alive("traversal")
    launcher.require_alive("traversal")
    figures["traversal cases"] = "%d tried, no secret: %s" % (tried, ", ".join(
        "%d x %s" % (n, s) for s, n in sorted(statuses.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=launcher_binary())
    parser.add_argument("--churn", type=int, default=100000)
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--resets", type=int, default=1000)
    parser.add_argument("--only", default="churn,flood,limit,resets,garbage,traversal")
    options = parser.parse_args()
    phases = options.only.split(",")
    if not os.access(options.binary, os.X_OK):
        print("reliability: no launcher binary at %s (build it, or pass --binary)" % options.binary)
        return 2
    raise_own_descriptor_limit(options.idle + 512)

    figures = {}
    failures = []
    started = time.monotonic()
    launcher = Launcher(options.binary, descriptor_limit=options.idle + 256).start()
    try:
        for phase in phases:
            phase_started = time.monotonic()
            try:
                if phase == "churn":
                    phase_churn(launcher, figures, options.churn)
                elif phase == "flood":
                    phase_flood(launcher, figures, options.idle)
                elif phase == "limit":
                    phase_limit(options.binary, figures)
                elif phase == "resets":
                    phase_resets(launcher, figures, options.resets)
                elif phase == "garbage":
                    phase_garbage(launcher, figures)
                elif phase == "traversal":
                    phase_traversal(launcher, figures)
                else:
                    raise BoundFailed("unknown phase %s" % phase)
                status = "ok"
            except BoundFailed as failure:
                failures.append(str(failure))
                status = "FAILED: %s" % failure
            print("reliability: %-9s %5.1f s  %s" % (phase, time.monotonic() - phase_started, status),
                  flush=True)
            if not launcher.alive():
                failures.append("the launcher died during %s: %s" % (phase, launcher.stderr()))
                break
    finally:
        launcher.close()

    print("reliability: figures after %.1f s" % (time.monotonic() - started))
    for key, value in figures.items():
        print("  %-28s %s" % (key, value))
    if failures:
        print("reliability: FAILED (%d)" % len(failures))
        for failure in failures:
            print("  " + failure)
        return 1
    print("reliability: all bounds held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
