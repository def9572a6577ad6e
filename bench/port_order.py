"""Which loopback side to bind first when another program holds ports on the
other: the tries a port search takes, bound first on 127.0.0.1 (the
system's pick for IPv4, then [::1] at that port) or first on [::1], with a
holder on [::1] and with one on 127.0.0.1. Each try that meets a taken port
keeps its socket, as the launcher does, so that the system gives another
port at the next. Runs in a network namespace of its own (root), whose
ephemeral range it narrows to RANGE ports, so nothing else on the machine
sees the held ports.

    python3 bench/port_order.py [--held 0.9] [--searches 200]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys

FIRST, RANGE = 40000, 1000


def listener(family, address, port):
    s = socket.socket(family)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((address, port))
        s.listen(5)
    except OSError:
        s.close()
        return None
    return s


SIDES = {"127.0.0.1": (socket.AF_INET, "127.0.0.1"), "[::1]": (socket.AF_INET6, "::1")}


def search(first_side):
    """Tries until both sides are had at one port; None when none is left."""
    second_side = "[::1]" if first_side == "127.0.0.1" else "127.0.0.1"
    held = []
    try:
        for tries in range(1, RANGE + 2):
            first = listener(*SIDES[first_side], 0)
            if first is None:
                return None
            port = first.getsockname()[1]
            second = listener(*SIDES[second_side], port)
            if second is not None:
                first.close()
                second.close()
                return tries
            held.append(first)
        return None
    finally:
        for s in held:
            s.close()


def inside(held_share, searches):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["sysctl", "-qw", "net.ipv4.ip_local_port_range=%d %d" % (FIRST, FIRST + RANGE - 1)], check=True)
    print("ephemeral range %d ports, %.0f %% of them held on one side, %d searches each"
          % (RANGE, held_share * 100, searches))
    print("%-12s %-14s %10s %10s %8s" % ("held on", "bound first", "mean tries", "max tries", "failed"))
    for holder_side in ("[::1]", "127.0.0.1"):
        holders = [listener(*SIDES[holder_side], FIRST + k) for k in range(int(RANGE * held_share))]
        for first_side in ("127.0.0.1", "[::1]"):
            counts = [search(first_side) for _ in range(searches)]
            done = [c for c in counts if c is not None]
            print("%-12s %-14s %10.2f %10d %8d" % (holder_side, first_side, statistics.mean(done) if done else 0,
                                                    max(done) if done else 0, len(counts) - len(done)))
        for s in holders:
            s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--held", type=float, default=0.9)
    parser.add_argument("--searches", type=int, default=200)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        inside(args.held, args.searches)
        return
    if os.geteuid() != 0:
        sys.exit("a network namespace of its own needs root")
    sys.exit(subprocess.run(["unshare", "--net", sys.executable, __file__, "--inside", "--held", str(args.held),
                             "--searches", str(args.searches)]).returncode)


if __name__ == "__main__":
    main()
