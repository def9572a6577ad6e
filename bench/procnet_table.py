"""The owner check's /proc fallback against a long table: how long a page of
60 requests takes (6 connections at a time, one request each, to [::1] as
Chromium asks for localhost) with /proc/net/tcp6 as it is and inflated to
LINES lines by connections another program holds. The launcher runs in the
sandbox that refuses netlink sockets, so every owner check reads the tables.
Runs in a network namespace of its own (root), so the inflated table is
nobody else's.

    python3 bench/procnet_table.py [--lines 36000] [--pages 5] [--launcher build/velmar]

Needs the tests built (build/tests/velmar-sandbox). Prints the median and
the slowest page of each table."""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

REQUESTS, PARALLEL = 60, 6


def get(port):
    with socket.create_connection(("::1", port), timeout=30) as s:
        s.sendall(b"GET /small.js HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    if not data.startswith(b"HTTP/1.1 200 "):
        raise RuntimeError("not served: %r" % data[:80])


def page(port):
    """Seconds for REQUESTS requests, PARALLEL at a time."""
    errors = []

    def worker(count):
        try:
            for _ in range(count):
                get(port)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(REQUESTS // PARALLEL,)) for _ in range(PARALLEL)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return time.monotonic() - started


def table_lines():
    with open("/proc/net/tcp6") as f:
        return sum(1 for _ in f) - 1


# A holder of `count` connections on [::1] (each two lines of tcp6), in a
# process of its own, as the descriptor limit allows a process only so many.
# Says "ready", then holds them until its standard input closes.
HOLDER = r"""
import socket, sys
listener = socket.socket(socket.AF_INET6)
listener.bind(("::1", 0))
listener.listen(4096)
held = []
for _ in range(int(sys.argv[1])):
    client = socket.create_connection(("::1", listener.getsockname()[1]))
    held += [client, listener.accept()[0]]
print("ready", flush=True)
sys.stdin.read()
"""
PER_HOLDER = 4000


def inflate(lines):
    """Holders whose connections make tcp6 at least `lines` lines long."""
    holders = []
    while table_lines() < lines:
        count = min(PER_HOLDER, (lines - table_lines()) // 2 + 1)
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(count)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        if holder.stdout.readline().strip() != "ready":
            raise RuntimeError("a holder failed")
        holders.append(holder)
    return holders


def inside(opts):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if opts.launcher:
        os.environ["VELMAR_BINARY"] = os.path.abspath(opts.launcher)
    from velmar_harness import Launcher  # noqa: E402 - after VELMAR_BINARY is set

    sandbox = os.path.join(HERE, "..", "build", "tests", "velmar-sandbox")
    launcher = Launcher()
    try:
        launcher.add_file("small.js", "window.x = 1;\n")
        launcher.start(wrapper=(sandbox,))
        print("launcher %s, %d requests a page, %d at a time, %d pages each"
              % (os.environ.get("VELMAR_BINARY", "build/velmar"), REQUESTS, PARALLEL, opts.pages))
        print("%-12s %12s %12s" % ("tcp6 lines", "median s", "slowest s"))
        held = []
        for target in (0, opts.lines):
            if target:
                held = inflate(target)
            times = [page(launcher.port) for _ in range(opts.pages)]
            print("%-12d %12.3f %12.3f" % (table_lines(), statistics.median(times), max(times)))
        for holder in held:
            holder.stdin.close()
            holder.wait(timeout=30)
        launcher.stop()
        if "cannot tell" in launcher.stderr():
            raise RuntimeError("the sandbox did not leave the /proc tables: %s" % launcher.stderr())
    finally:
        launcher.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=36000)
    parser.add_argument("--pages", type=int, default=5)
    parser.add_argument("--launcher")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.inside:
        inside(opts)
        return
    if os.geteuid() != 0:
        sys.exit("a network namespace of its own needs root")
    command = ["unshare", "--net", sys.executable, __file__, "--inside", "--lines", str(opts.lines),
               "--pages", str(opts.pages)] + (["--launcher", opts.launcher] if opts.launcher else [])
    sys.exit(subprocess.run(command).returncode)


if __name__ == "__main__":
    main()
