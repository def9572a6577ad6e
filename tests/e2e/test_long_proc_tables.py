"""The /proc owner check against a table another program made long: in the
sandbox that refuses netlink sockets, with /proc/net/tcp6 inflated to 36k
lines, a page's 60 requests (6 connections at a time) are all served, and
another user's connection still gets nothing. Runs in a network namespace of
its own, so the long table is nobody else's. How long the page takes is the
benchmark's (bench/procnet_table.py), never a pass or a failure here."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from test_access import CLIENT, INDEX, PROBE_USER, ensure_probe_user, system_python
from velmar_harness import Launcher, unavailable

LINES = 36000
PER_HOLDER = 4000  # connections a holder keeps, within one process's descriptors

# Run in the namespace: `count` connections on [::1], two lines of tcp6 each;
# says "ready" and holds them until the launcher (its parent) ends.
HOLDER = r"""
import os, socket, sys, time
parent = os.getppid()
listener = socket.socket(socket.AF_INET6)
listener.bind(("::1", 0))
listener.listen(4096)
held = []
for _ in range(int(sys.argv[1])):
    held += [socket.create_connection(("::1", listener.getsockname()[1])), listener.accept()[0]]
print("ready", flush=True)
deadline = time.monotonic() + 300
while os.getppid() == parent and time.monotonic() < deadline:
    time.sleep(0.2)
"""

WRAPPER = r"""
ip link set lo up || exit 97
for k in $(seq "$HOLDERS"); do
  "$PY" -c "$HOLDER" "$PER_HOLDER" > "$READY.$k" &
done
for k in $(seq "$HOLDERS"); do
  until grep -q ready "$READY.$k" 2>/dev/null; do sleep 0.1; done
done
exec "$@"
"""

# 60 requests, 6 at a time, each on a connection of its own to [::1]; prints
# the statuses.
PAGE = r"""
import json, socket, sys, threading
port = int(sys.argv[1])
statuses = []
def worker():
    for _ in range(10):
        with socket.create_connection(("::1", port), timeout=60) as s:
            s.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port)
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        statuses.append(data.split(b" ", 2)[1].decode() if data else "nothing")
threads = [threading.Thread(target=worker) for _ in range(6)]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps(statuses))
"""


class LongTables(unittest.TestCase):
    def test_a_page_is_served_and_another_user_is_not(self):
        if os.geteuid() != 0:
            unavailable("a network namespace and another user need root")
        for program in ("unshare", "nsenter", "ip"):
            if shutil.which(program) is None:
                self.fail("%s is missing" % program)
        ensure_probe_user(self)
        sandbox = os.environ.get("VELMAR_SANDBOX", "")
        if not os.access(sandbox, os.X_OK):
            self.fail("the sandbox program is missing (VELMAR_SANDBOX=%r)" % sandbox)
        site = Launcher()
        self.addCleanup(site.close)
        site.add_file("index.html", INDEX)
        holders = -(-LINES // (2 * PER_HOLDER))
        env = {"HOLDER": HOLDER, "HOLDERS": str(holders), "PER_HOLDER": str(PER_HOLDER), "PY": sys.executable,
               "READY": os.path.join(site.base, "holder")}
        site.start(wrapper=("unshare", "--net", "sh", "-c", WRAPPER, "sh", sandbox), env=env)
        inside = ["nsenter", "--net=/proc/%d/ns/net" % site.proc.pid]
        lines = subprocess.run(inside + ["sh", "-c", "wc -l < /proc/net/tcp6"], capture_output=True, text=True,
                               check=True, timeout=60)
        self.assertGreater(int(lines.stdout), LINES)

        page = subprocess.run(inside + [sys.executable, "-c", PAGE, str(site.port)], capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertEqual(json.loads(page.stdout), ["200"] * 60)

        other = subprocess.run(inside + ["runuser", "-u", PROBE_USER, "--", system_python(), "-c", CLIENT,
                                         str(site.port)], capture_output=True, text=True, timeout=120, cwd="/")
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertEqual(json.loads(other.stdout)["data"], "")
        self.assertEqual(site.stop(), 0)
        self.assertNotIn("cannot tell", site.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
