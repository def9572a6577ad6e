#!/usr/bin/env python3
"""velmar.exe listens on [::1] too, on the port of 127.0.0.1, since Windows
resolves localhost to ::1 first; connections there pass the same checks."""
import socket
import unittest

import winharness as h

PAGE = b"<p>over IPv6</p>"


def machine_has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@unittest.skipUnless(machine_has_ipv6_loopback(), "this machine has no ::1 (IPv6 off or absent), so Wine has none")
class Ipv6Loopback(unittest.TestCase):
    def test_answered_on_ipv6_loopback_with_the_host_check_of_127_0_0_1(self):
        with h.Launcher({"page.html": PAGE}) as launcher:
            launcher.start()
            launcher.wait_for_browser()
            port = launcher.port
            # One socket on each loopback address at the one port; none on
            # any other address, such as the wildcard ::.
            self.assertEqual(h.session_listening("tcp"), [(h.LOOPBACK, port)])
            self.assertEqual(h.session_listening("tcp6"), [(h.IPV6_LOOPBACK, port)])

            cases = [(f"[::1]:{port}", "200 OK"), (f"localhost:{port}", "200 OK"), ("127.0.0.1", "200 OK"),
                     ("evil.example", "400 Bad Request"), (f"[::2]:{port}", "400 Bad Request")]
            for address in ("::1", "127.0.0.1"):
                for host, status in cases:
                    with self.subTest(address=address, host=host):
                        request = f"GET /page.html HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
                        line, _, body = h.parse_response(launcher.raw(request, address=address))
                        self.assertEqual(line, "HTTP/1.1 " + status)
                        if status == "200 OK":
                            self.assertEqual(body, PAGE)

            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)
            self.assertEqual(h.session_listening("tcp6"), [])

    def test_a_port_whose_ipv6_side_another_program_holds_is_passed_over(self):
        # The second start asks for the first one's port; a browser trying
        # ::1 first would reach the other program there.
        with h.Launcher({"page.html": PAGE}) as launcher:
            launcher.start()
            launcher.wait_for_browser()
            remembered = launcher.port
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)

            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as other:
                other.bind(("::1", remembered))
                other.listen(1)
                launcher.forget_browser()
                launcher.start()
                launcher.wait_for_browser()
                self.assertNotEqual(launcher.port, remembered)
                self.assertEqual(h.session_listening("tcp"), [(h.LOOPBACK, launcher.port)])
                # This process, which holds the other socket, is of the session too.
                self.assertEqual([entry for entry in h.session_listening("tcp6") if entry[1] != remembered],
                                 [(h.IPV6_LOOPBACK, launcher.port)])
                request = f"GET /page.html HTTP/1.1\r\nHost: [::1]:{launcher.port}\r\n\r\n".encode()
                self.assertEqual(h.parse_response(launcher.raw(request, address="::1"))[2], PAGE)
                launcher.release_browser()
                self.assertEqual(launcher.wait_exit(), 0)

            # That run's port was for that run alone: the site's data stays
            # with the remembered one, which the next start is back on.
            launcher.forget_browser()
            launcher.start()
            launcher.wait_for_browser()
            self.assertEqual(launcher.port, remembered)
            launcher.release_browser()
            self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
