#!/usr/bin/env python3
"""velmar.exe under load: 5,000 requests from 16 clients at once, each on a
connection of its own, every one answered with exactly the file's bytes."""
import concurrent.futures
import socket
import time
import unittest

import winharness as h

CLIENTS = 16
REQUESTS = 5000
# Sizes below, at and well beyond one send, so that writes also block.
FILES = {f"f{size}.bin": bytes((i * 31 + size) % 253 for i in range(size)) for size in (100, 3000, 40000)}
DEADLINE = 420.0


class Load(unittest.TestCase):
    def test_every_request_of_many_parallel_clients_is_answered_with_its_file(self):
        with h.Launcher(FILES) as launcher:
            launcher.start()
            launcher.wait_for_browser()
            names = sorted(FILES)
            deadline = time.monotonic() + DEADLINE

            def client(first):
                wrong = []
                for n in range(first, REQUESTS, CLIENTS):
                    if time.monotonic() > deadline:
                        return wrong + [f"request {n}: deadline passed"]
                    name = names[n % len(names)]
                    try:
                        status, headers, body = launcher.request("/" + name)
                    except (OSError, socket.timeout) as error:
                        wrong.append(f"request {n} for {name}: {error!r}")
                        continue
                    if status != "HTTP/1.1 200 OK" or body != FILES[name]:
                        wrong.append(f"request {n} for {name}: {status}, {len(body)} bytes")
                return wrong

            with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
                wrong = [line for lines in pool.map(client, range(CLIENTS)) for line in lines]
            self.assertEqual(wrong[:20], [], f"{len(wrong)} of {REQUESTS} requests went wrong")
            self.assertTrue(launcher.running())
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
