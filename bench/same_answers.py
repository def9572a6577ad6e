#!/usr/bin/env python3
"""Whether two launcher binaries answer alike, byte for byte.

    python3 bench/same_answers.py OLD NEW

Runs each binary in turn in the same two site folders (one plain, one with
a velmar.ini that adds headers and replaces the built-in resource policy),
sends each the same table of raw requests, one connection each, and
compares the raw answers, header section and body, with only the Date
lines left out (and the port, which differs from run to run, written as
PORT). For work on speed, where a change must not move a byte on the wire.
Prints each answer that differs and a count; status 1 when any differs.
Uses the stand-in browser that bench/run.sh builds in build-bench/bench.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_BROWSER = os.path.join(HERE, "..", "build-bench", "bench", "fake_browser")
LONG_AGO = 1_500_000_000  # the files' write time: their tags are strong
SOME_DATE = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(LONG_AGO))
LATER_DATE = "Sun, 06 Nov 2094 08:49:37 GMT"

FILES = {
    "small.txt": os.urandom(1024), "index.html": b"<p>hi</p>\n", "empty.txt": b"",
    "app.js": b"console.log(1);\n" * 50, "app.js.gz": b"\x1f\x8b" + b"z" * 300,
    "model.wasm.br": b"b" * 77, "style.css": b"p{}\n", "logo.svg": b"<svg/>",
    "noext": b"x" * 10, "x.unknownext": b"y" * 5, "sub/index.html": b"sub\n",
    "sub/deeper/a b.txt": b"space\n", "caf\u00e9.txt": b"cafe", ".hidden": b"h",
    "big.bin": os.urandom(40960), "fresh.txt": b"fresh",
}
SITE_HEADERS = ("[Headers]\r\nCross-Origin-Opener-Policy=same-origin\r\n"
                "Cross-Origin-Resource-Policy=cross-origin\r\nX-UA-Compatible=IE=edge\r\n")


def make_site(folder, ini):
    for path, data in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as f:
            f.write(data)
        os.utime(os.path.join(folder, path), (LONG_AGO, LONG_AGO))
    # Written "later than now" in both runs: a weak tag, no 304 by date.
    later = time.time() + 7200
    os.utime(os.path.join(folder, "fresh.txt"), (later, later))
    if ini:
        with open(os.path.join(folder, "velmar.ini"), "w") as f:
            f.write(ini)


def plain_requests(port):
    """(name, raw request) pairs; the names hold PORT where the port stands."""
    host = "Host: 127.0.0.1:%d\r\n" % port

    def get(path, extra="", method="GET"):
        return ("%s %s HTTP/1.1\r\n%s%s\r\n" % (method, path, host, extra)).encode("latin-1")

    rows = []
    for path in ["/small.txt", "/", "/index.html", "/empty.txt", "/app.js", "/app.js.gz", "/model.wasm.br",
                 "/style.css", "/logo.svg", "/noext", "/x.unknownext", "/sub", "/sub/", "/sub/deeper/a%20b.txt",
                 "/caf%C3%A9.txt", "/.hidden", "/missing", "/big.bin", "/fresh.txt", "/small.txt?q=1",
                 "/../small.txt", "/%2e%2e/etc/passwd", "/sub/..%2fsmall.txt", "/con", "/small.txt::$DATA",
                 "/SMALL.TXT", "/small.txt.", "/velmar.ini"]:
        rows.append(("get " + path, get(path)))
    rows += [
        ("the benchmark's request", ("GET /small.txt HTTP/1.1\r\n%sUser-Agent: bench\r\nAccept: */*\r\n"
                                     "Connection: close\r\n\r\n" % host).encode()),
        ("head", get("/small.txt", method="HEAD")),
        ("head gz", get("/app.js.gz", "Accept-Encoding: gzip\r\n", "HEAD")),
        ("post", ("POST /small.txt HTTP/1.1\r\n%sContent-Length: 5\r\n\r\nhello" % host).encode()),
        ("put", get("/small.txt", method="PUT")),
        ("lower-case method", get("/small.txt", method="get")),
        ("no host", b"GET /small.txt HTTP/1.1\r\n\r\n"),
        ("http/1.0", b"GET /small.txt HTTP/1.0\r\n\r\n"),
        ("evil host first", ("GET /small.txt HTTP/1.1\r\nHost: evil\r\n%s\r\n" % host).encode()),
        ("evil host last", ("GET /small.txt HTTP/1.1\r\n%sHost: evil\r\n\r\n" % host).encode()),
        ("upper-case names", ("GET /small.txt HTTP/1.1\r\nHOST: 127.0.0.1:%d\r\nRANGE: bytes=0-3\r\n\r\n"
                              % port).encode()),
        ("long names", get("/small.txt", "X-" + "a" * 70 + ": 1\r\nX-" + "b" * 200 + ": 2\r\n")),
        ("many lines", get("/small.txt", "".join("X-H%d: %d\r\n" % (i, i) for i in range(40))
                           + "Range: bytes=2-3\r\n")),
        ("a large header", get("/small.txt", "Cookie: " + "c" * 3000 + "\r\nRange: bytes=4-5\r\n")),
        ("bytes beyond ASCII", get("/small.txt", "X-A: \xe9\xff\r\nReferer: http://\xe9/\r\n")),
        ("a browser's navigation", (
            "GET /index.html HTTP/1.1\r\nHost: localhost:%d\r\nConnection: keep-alive\r\n"
            'sec-ch-ua: "Chromium";v="120"\r\nsec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: "Linux"\r\n'
            "Upgrade-Insecure-Requests: 1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0\r\n"
            "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\nSec-Fetch-Site: none\r\n"
            "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n"
            "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n" % port).encode()),
        ("no request line", b"GARBAGE\r\n\r\n"),
        ("a line without colon", get("/small.txt", "NoColon\r\n")),
        ("a bad length", ("POST /small.txt HTTP/1.1\r\n%sContent-Length: x\r\n\r\n" % host).encode()),
        ("two lengths", ("POST /small.txt HTTP/1.1\r\n%sContent-Length: 3\r\ncontent-length: 2\r\n\r\nab"
                         % host).encode()),
        ("empty values", get("/small.txt", "If-None-Match:\r\nOrigin:\r\nUpgrade:\r\nRange:\r\n")),
        ("tabs around a value", get("/small.txt", "Range:\tbytes=0-1\t\r\n")),
    ]
    for name in ["localhost", "LOCALHOST:1", "[::1]", "evil.example", "localhost.", " localhost ",
                 "127.0.0.1:99x", "l\xf6calhost"]:
        rows.append(("host " + name, ("GET /small.txt HTTP/1.1\r\nHost: %s\r\n\r\n" % name).encode("latin-1")))
    for origin in ["http://localhost:%d" % port, "http://127.0.0.1:%d" % port, "http://[::1]:%d" % port,
                   "HTTP://LOCALHOST:%d" % port, "null", "http://localhost", "http://localhost:%d" % (port + 1),
                   "http://evil:%d" % port, "http://localhost:0%d" % port, " http://localhost:%d " % port, ""]:
        rows.append(("origin " + origin, get("/small.txt", "Origin: %s\r\n" % origin)))
    for site in ["same-origin", "none", "cross-site", "same-site", " same-origin ", "SAME-ORIGIN", ""]:
        rows.append(("fetch site " + site, get("/small.txt", "Sec-Fetch-Site: %s\r\n" % site)))
    for upgrade in ["websocket", "WebSocket", "h2c", "h2c, websocket/13", "foo/websocket", " websocket ", ""]:
        rows.append(("upgrade " + upgrade, get("/small.txt", "Connection: Upgrade\r\nUpgrade: %s\r\n" % upgrade)))
    for since in [LATER_DATE, "Sun, 06 Nov 1994 08:49:37 GMT", "garbage", SOME_DATE]:
        for path in ["/small.txt", "/fresh.txt"]:
            rows.append(("if-modified-since %s %s" % (path, since), get(path, "If-Modified-Since: %s\r\n" % since)))
    for value in ["bytes=0-9", "bytes=-5", "bytes=1000-", "bytes=5000-6000", "bytes=0-1,3-4", "bytes=x",
                  "items=0-1", "bytes=0-0"]:
        rows.append(("range " + value, get("/small.txt", "Range: %s\r\n" % value)))
    rows.append(("range head", get("/small.txt", "Range: bytes=0-9\r\n", "HEAD")))
    rows.append(("range gz", get("/app.js.gz", "Range: bytes=0-9\r\nAccept-Encoding: gzip\r\n")))
    for accepted in ["gzip", "br", "gzip;q=0", "gzip;q=abc", "gzip;q=0.5", "*", "identity",
                     "deflate, br;q=1.000", ""]:
        for path in ["/app.js.gz", "/model.wasm.br", "/small.txt"]:
            rows.append(("accept-encoding %s %s" % (path, accepted),
                         get(path, "Accept-Encoding: %s\r\n" % accepted)))
    return rows


def tag_requests(port, tags):
    """Requests that name the files' own tags (read from a first answer) in
    If-None-Match and If-Range, as they are and changed."""
    host = "Host: 127.0.0.1:%d\r\n" % port
    rows = []
    for path, tag in tags.items():
        opaque = tag[2:] if tag.startswith("W/") else tag
        for value in [tag, opaque, "W/" + opaque, "*", '"x", ' + tag, '"x"', tag[:-2] + '"', "junk",
                      " %s ," % tag, '"a,b", ' + opaque]:
            for extra in ["", "If-Modified-Since: %s\r\n" % LATER_DATE]:
                rows.append(("if-none-match %s %s %s" % (path, value, extra.strip()),
                             ("GET %s HTTP/1.1\r\n%sIf-None-Match: %s\r\n%s\r\n"
                              % (path, host, value, extra)).encode()))
        for value in [tag, opaque, "W/" + opaque, '"other"', LATER_DATE, SOME_DATE]:
            rows.append(("if-range %s %s" % (path, value),
                         ("GET %s HTTP/1.1\r\n%sRange: bytes=0-4\r\nIf-Range: %s\r\n\r\n"
                          % (path, host, value)).encode()))
    return rows


def exchange(port, raw):
    """The raw answer, read until the launcher closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(raw)
        answer = b""
        try:
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
        except (ConnectionResetError, socket.timeout) as e:
            answer += ("<<%s>>" % type(e).__name__).encode()
    return answer


def answers_of(binary, site, work):
    """Each request's answer, Date lines and port masked, and what the
    launcher wrote on its standard error."""
    for name in ("url", "pid"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    shutil.copy(binary, os.path.join(site, "velmar"))
    env = dict(os.environ, VELMAR_REGISTRY=os.path.join(work, "velmar.reg"), XDG_DATA_HOME=os.path.join(work, "data"),
               BENCH_BROWSER_URLFILE=os.path.join(work, "url"), BENCH_BROWSER_PIDFILE=os.path.join(work, "pid"))
    launcher = subprocess.Popen([os.path.join(site, "velmar")], env=env, stderr=subprocess.PIPE)
    try:
        url = ""
        for _ in range(300):
            if os.path.exists(os.path.join(work, "pid")) and os.path.exists(os.path.join(work, "url")):
                with open(os.path.join(work, "url")) as f:
                    url = f.read()
                if url:
                    break
            time.sleep(0.05)
        port = int(re.search(r"localhost:(\d+)/", url).group(1))

        def masked(answer):
            answer = re.sub(rb"\r\nDate: [^\r]*\r\n", b"\r\nDate: *\r\n", answer)
            return answer.replace(str(port).encode(), b"PORT")

        def named(name):
            return name.replace(str(port + 1), "PORT+1").replace(str(port), "PORT")

        answers = {named(name): masked(exchange(port, raw)) for name, raw in plain_requests(port)}
        tags = {}
        for path in ["/small.txt", "/fresh.txt", "/app.js.gz"]:
            first = exchange(port, ("GET %s HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n" % path).encode())
            found = re.search(rb"\r\nETag: ([^\r]*)", first)
            tags[path] = found.group(1).decode() if found else '"none"'
        answers.update({named(name): masked(exchange(port, raw)) for name, raw in tag_requests(port, tags)})
    finally:
        with open(os.path.join(work, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
        launcher.wait(timeout=10)
    return answers, launcher.stderr.read()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    old, new = (os.path.abspath(path) for path in sys.argv[1:])
    if not os.access(FAKE_BROWSER, os.X_OK):
        sys.exit("same_answers.py: run bench/run.sh (or bench/build.sh) first")
    work = tempfile.mkdtemp(prefix="velmar-same-answers.")
    with open(os.path.join(work, "velmar.reg"), "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                "CurrentVersion\\App Paths\\IEXPLORE.EXE]\n@=\"%s\"\n" % os.path.abspath(FAKE_BROWSER))
    differ = compared = 0
    try:
        for name, ini in (("plain", None), ("headers", SITE_HEADERS)):
            site = os.path.join(work, name)
            make_site(site, ini)
            # One after the other in the same folder: a second start in a
            # folder whose launcher runs would join the first, and the tags
            # name the files' identity on disk.
            before, said_before = answers_of(old, site, work)
            after, said_after = answers_of(new, site, work)
            if said_before != said_after:
                differ += 1
                print("%s: standard error differs:\n  old %r\n  new %r" % (name, said_before, said_after))
            for request, answer in before.items():
                compared += 1
                if after.get(request) != answer:
                    differ += 1
                    print("%s: %r differs:\n  old %r\n  new %r"
                          % (name, request, answer[:600], after.get(request, b"")[:600]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d answers compared, %d differ" % (compared, differ))
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
