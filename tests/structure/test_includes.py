"""The source tree's includes point down and form no circle; the check
itself is shown on small trees that break each rule."""

import os
import shutil
import tempfile
import unittest

import includes


class SourceTree(unittest.TestCase):
    def test_every_include_points_down_without_circles(self):
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        graph = includes.include_graph(root)
        # The check reads the real includes: the connection's header is found
        # and what it includes resolved.
        self.assertIn("platform/CAsyncSocket.h", graph["conn/CRequestSocket.h"])
        self.assertEqual(includes.problems(root), [])


class Fixtures(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="velmar-includes-")
        self.addCleanup(shutil.rmtree, root, True)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return root

    def test_breaches_and_circles_are_reported(self):
        cases = [
            ("connection reaches the server",
             {"conn/Socket.cpp": '#include "net/Server.h"\n', "net/Server.h": ""},
             ["conn/Socket.cpp includes net/Server.h (conn/ may not include net/)"]),
            ("server reaches the application, through its own folder's name",
             {"net/Server.cpp": '#include "../app/App.h"\n', "app/App.h": ""},
             ["net/Server.cpp includes app/App.h (net/ may not include app/)"]),
            ("system code reads a backend's own header",
             {"request/Parse.cpp": '#include "platform/posix/os/Files.h"\n', "platform/posix/os/Files.h": ""},
             ["request/Parse.cpp includes platform/posix/os/Files.h "
              "(request/ may not include platform/posix/)"]),
            ("the response climbs back to the connection, the parser to the response",
             {"response/Answer.cpp": '#include "conn/Socket.h"\n', "conn/Socket.h": "",
              "request/Parser.cpp": '#include "response/Answer.h"\n', "response/Answer.h": ""},
             ["request/Parser.cpp includes response/Answer.h (request/ may not include response/)",
              "response/Answer.cpp includes conn/Socket.h (response/ may not include conn/)"]),
            ("a circle of two headers",
             {"response/A.h": '#include "response/B.h"\n', "response/B.h": '#include "A.h"\n'},
             ["include circle: response/A.h -> response/B.h"]),
            ("two backend folders that include each other, file by file without a circle",
             {"platform/posix/loop/Loop.cpp": '#include "platform/posix/os/Files.h"\n',
              "platform/posix/os/Files.h": "",
              "platform/posix/os/Files.cpp": '#include "platform/posix/loop/Loop.h"\n',
              "platform/posix/loop/Loop.h": ""},
             ["folder circle: platform/posix/loop -> platform/posix/os"]),
            ("the platform names the launcher's followed clients, and its accept path asks the owner",
             {"platform/posix/loop/Accept.cpp": "if (ProcessClientProcesses().Following()) {}\n"
                                                "if (!PeerIsOwnUser(local, peer)) return FALSE;\n",
              "platform/posix/peer/PeerUser.cpp": "bool PeerIsOwnUser() { return true; }\n"},
             ["platform/posix/loop/Accept.cpp names ClientProcesses (the launcher's followed client processes): "
              "a policy of the launcher, not of platform/",
              "platform/posix/loop/Accept.cpp names PeerIsOwnUser (the owner check, which only PeerProcesses "
              "answers): a policy of the launcher, not of platform/"]),
            ("downward includes and a generated file",
             {"app/App.cpp": '#include "net/Server.h"\n#include "Generated.inc"\n',
              "net/Server.h": '#include "conn/Socket.h"\n', "conn/Socket.h": '#include "platform/WinApi.h"\n',
              "platform/WinApi.h": ""},
             []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(includes.problems(self.tree(files)), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
