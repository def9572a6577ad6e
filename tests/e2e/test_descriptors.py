"""Idle connections and the descriptor limit: under a low soft limit the
launcher raises its own to the hard limit, and where even that runs out, the
connection that has waited longest for its request makes room for the next."""

import os
import resource
import select
import socket
import time
import unittest

from velmar_harness import Launcher, required_program

IDLE = 1100


def open_idle(port, count):
    """count connections that never send a whole request. They come a few at a
    time, as a browser's spare connections do, so that the listener's short
    backlog seldom holds them back; the first byte of a request on each one
    brings through any that the backlog did."""
    sockets = []
    while len(sockets) < count:
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            sockets.append(s)
        time.sleep(0.01)
    poller = select.poll()
    for s in sockets:
        poller.register(s, select.POLLOUT)
    by_fd = {s.fileno(): s for s in sockets}
    waiting = set(by_fd)
    deadline = time.monotonic() + 30
    while waiting and time.monotonic() < deadline:
        for fd, _ in poller.poll(1000):
            poller.unregister(fd)
            try:
                by_fd[fd].send(b"G")
            except OSError:
                pass
            waiting.discard(fd)
    return sockets


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class IdleConnections(unittest.TestCase):
    def setUp(self):
        required_program("prlimit")
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2 * IDLE + 100:
            self.skipTest("this process may open only %d descriptors" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def test_a_page_loads_past_1100_idle_connections(self):
        # The launcher's own descriptors show that the idle connections were
        # taken: past the soft limit, or as many as the hard one allows.
        for name, limit, held in (("soft limit raised to the hard one", "1024:4096", IDLE),
                                  ("hard limit of 1024: the oldest idle one goes", "1024:1024", 1000)):
            with self.subTest(name):
                if limit == "1024:1024" and "UBSAN_OPTIONS" in os.environ:
                    # The sanitizers' own run-time library tests whether memory
                    # can be read through a pipe, and with every descriptor
                    # taken it reports each virtual call as one on a bad object.
                    self.skipTest("a sanitized launcher cannot run out of descriptors")
                launcher = Launcher()
                self.addCleanup(launcher.close)
                launcher.add_file("index.html", "<p>still here</p>")
                launcher.start(wrapper=("prlimit", "--nofile=" + limit, "--"))
                idle = open_idle(launcher.port, IDLE)
                try:
                    deadline = time.monotonic() + 20
                    while descriptors(launcher.proc.pid) < held and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertGreaterEqual(descriptors(launcher.proc.pid), held)
                    response = launcher.get("/index.html")
                    self.assertEqual(response.status, 200)
                    self.assertEqual(response.body, b"<p>still here</p>")
                finally:
                    for s in idle:
                        s.close()
                self.assertEqual(launcher.stop(), 0)


if __name__ == "__main__":
    unittest.main()
