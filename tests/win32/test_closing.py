#!/usr/bin/env python3
"""Who closes first under Wine: the client, after a response that says
"Connection: close" and marks its end by its length, so that TIME_WAIT falls
on the client's side and never holds the site's port against the exclusive
bind of the next start; a client that does not close is closed by the
server after a bound."""
import os
import select
import socket
import subprocess
import unittest

import winharness as h

FILES = {"index.html": "x", "page.html": "a page", "docs/index.html": "docs"}


def request_and_linger(port, request):
    """One response to request, read by its length; the client then keeps
    the connection a moment before it closes, so that a server that closed
    first would have its FIN in by then. The response, and whether the
    server had closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=h.REQUEST_TIMEOUT) as s:
        s.sendall(request)
        response = h.read_response(s, head_only=request.startswith(b"HEAD "))
        readable, _, _ = select.select([s], [], [], 0.25)
        return response, bool(readable) and s.recv(1) == b""


def curl(*args):
    return subprocess.run(["curl", "-s", "-o", os.devnull, "-w", "%{http_code}", "--max-time", "20", *args],
                          stdout=subprocess.PIPE, check=True).stdout.decode()


class Closing(unittest.TestCase):
    def test_clients_close_first_and_the_next_start_keeps_the_port(self):
        with h.Launcher(FILES) as launcher:
            launcher.start()
            launcher.wait_for_browser()
            port = launcher.port
            tag = launcher.request("/page.html")[1]["etag"]
            # Each kind of answer: a body, none (HEAD, 304), and the bare ones
            # whose length is 0.
            for request, status in [
                (b"GET /page.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"),
                (b"HEAD /page.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"),
                (b"GET /page.html HTTP/1.1\r\nIf-None-Match: %s\r\n\r\n" % tag.encode(),
                 "HTTP/1.1 304 Not Modified"),
                (b"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 302 Redirection"),
                (b"GET /missing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"),
                (b"PUT /page.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 501 Not Implemented"),
            ]:
                with self.subTest(request=request):
                    response, server_closed = request_and_linger(port, request)
                    answer, answer_headers, _ = h.parse_response(response)
                    self.assertEqual(answer, status)
                    self.assertEqual(answer_headers["connection"], "close")
                    self.assertFalse(server_closed, "the server waits for the client's close")
            # curl, which follows the redirect on a new connection.
            self.assertEqual(curl("-L", f"http://127.0.0.1:{port}/docs"), "200")
            self.assertEqual(curl(f"http://127.0.0.1:{port}/missing"), "404")
            self.assertEqual(curl("-I", f"http://127.0.0.1:{port}/page.html"), "200")
            ends = h.time_wait_ends(port); print("DEBUG", port, ends, flush=True)
            self.assertEqual([end for end in ends if end[0] == "server"], [])
            self.assertGreaterEqual(len([end for end in ends if end[0] == "client"]), 10, ends)
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)

            launcher.forget_browser()
            launcher.start()
            launcher.wait_for_browser()
            self.assertEqual(launcher.port, port)
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)

    def test_a_client_that_does_not_close_is_closed_after_the_bound(self):
        with h.Launcher(FILES) as launcher:
            launcher.start()
            launcher.wait_for_browser()
            with socket.create_connection(("127.0.0.1", launcher.port), timeout=h.REQUEST_TIMEOUT) as idle:
                idle.sendall(b"GET /page.html HTTP/1.1\r\n\r\n")
                self.assertEqual(h.parse_response(h.read_response(idle))[2], b"a page")
                # Meanwhile the server answers others.
                self.assertEqual(launcher.request("/index.html")[2], b"x")
                # The server's close: the end of the stream, not a reset, and
                # nothing more than the response.
                self.assertEqual(idle.recv(100), b"")
                idle_port = idle.getsockname()[1]
            # Closed first by the server, the connection's TIME_WAIT is the
            # server's this time.
            self.assertIn(("server", idle_port), h.time_wait_ends(launcher.port))
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
