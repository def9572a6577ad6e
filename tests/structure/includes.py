"""Which folder may include which, and no include circles.

The server (net/) owns the connections and the application (app/) owns the
server, so includes point down: conn/, request/ and response/ include
neither net/ nor app/, the connection's floors run conn/ -> response/ ->
request/ and never back, net/ does not include app/, and platform/ includes
none of the system's folders. The system code sees the platform only
through its shared headers, never a backend's own files, and neither
backend includes the other's. A file reached again from itself through its
includes is a circle, and so is a folder whose files reach, through the
files of other folders, back into it.

The launcher's policies stay above the platform: which processes it follows
(its client processes) and whose connections it serves (the owner check's
verdict) are decided in net/. A platform file may answer who owns a peer
and which process holds it (PeerProcesses.h and the files that answer it),
but never names the followed clients, and outside the owner check's own
files never asks the owner question itself.

Run as a program, it checks the tree it is given (default: the source tree
that holds it), prints what breaks the rules and exits 1 if anything does.
"""

import os
import re
import sys

SYSTEM = ("app", "net", "conn", "request", "response")
PLATFORM = "platform"
BACKENDS = ("platform/posix", "platform/win32")
SOURCE_ENDINGS = (".h", ".cpp", ".cxx", ".inc")

# (folder of the including file, folders it must not include)
FORBIDDEN = [
    ("conn", ("net", "app")),
    ("request", ("net", "app", "conn", "response")),
    ("response", ("net", "app", "conn")),
    ("net", ("app",)),
    ("platform", SYSTEM),
    ("platform/posix", ("platform/win32",)),
    ("platform/win32", ("platform/posix",)),
] + [(folder, BACKENDS) for folder in SYSTEM]

# (word, why, the platform files that may name it)
POLICY_WORDS = [
    ("ClientProcesses", "the launcher's followed client processes", ()),
    ("FollowClient", "the launcher's following of client processes", ()),
    ("PeerIsOwnUser", "the owner check, which only PeerProcesses answers",
     ("platform/posix/peer/", "platform/posix/loop/PeerProcesses.cpp")),
]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def source_files(root):
    """The project's own sources, as paths relative to root with '/'."""
    for top in SYSTEM + (PLATFORM, "res"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, name):
    """The project file an #include "name" in `including` reads, or None
    (a generated file, or one of the system's)."""
    # As the build looks: the source tree's root, the including file's own
    # folder, then res/.
    for base in ("", os.path.dirname(including), "res"):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def include_graph(root):
    graph = {}
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        graph[path] = [target for target in (resolve(root, path, name) for name in INCLUDE_RE.findall(text))
                       if target is not None]
    return graph


def rule_breaches(graph):
    found = []
    for path, targets in sorted(graph.items()):
        for folder, forbidden in FORBIDDEN:
            if not inside(path, folder):
                continue
            for target in targets:
                for banned in forbidden:
                    if inside(target, banned):
                        found.append("%s includes %s (%s/ may not include %s/)" % (path, target, folder, banned))
    return found


def policy_breaches(root):
    found = []
    for path in sorted(source_files(root)):
        if not inside(path, PLATFORM):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for word, why, allowed in POLICY_WORDS:
            if word in text and not any(path.startswith(prefix) for prefix in allowed):
                found.append("%s names %s (%s): a policy of the launcher, not of platform/" % (path, word, why))
    return found


def circles(graph):
    """Each set of files that reach one another through their includes
    (Tarjan's strongly connected components), as sorted lists."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]

    def visit(start):
        # Iterative, so that a long include chain cannot exhaust the stack.
        work = [(start, iter(graph.get(start, ())))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter[0]
                    counter[0] += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(graph.get(target, ()))))
                    advanced = True
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1 or node in graph.get(node, ()):
                    found.append(sorted(members))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def folder_graph(graph):
    """Which folder includes which other folder, from the file graph."""
    folders = {}
    for path, targets in graph.items():
        own = os.path.dirname(path)
        for target in targets:
            other = os.path.dirname(target)
            if other != own:
                folders.setdefault(own, set()).add(other)
    return {folder: sorted(others) for folder, others in folders.items()}


def problems(root):
    graph = include_graph(root)
    return (rule_breaches(graph) + policy_breaches(root) +
            ["include circle: " + " -> ".join(members) for members in circles(graph)] +
            ["folder circle: " + " -> ".join(members) for members in circles(folder_graph(graph))])


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    found = problems(root)
    for line in found:
        print(line)
    print("includes: %s" % ("%d problems" % len(found) if found else "every include points down, no circles"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
