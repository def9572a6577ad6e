#!/usr/bin/env python3
"""Side-by-side benchmark of the launcher, its peers and the machine's floors.

run.sh builds everything and calls this; it can also be run by hand with
--bin (the benchmark's own programs) and --launcher (the Release binary).

Two parts. The tables: each round starts every server in turn (the order
rotates from round to round), pinned to one core, and drives it from the other
cores with the benchmark's client: start-up time, idle memory, 1 KiB and 16 KiB
requests at three concurrencies, peak memory, a 100 MiB file and a slow reader.
The goals: velmar and the peers a goal names run side by side, and each
figure is measured in short slices that alternate between them, so that both
sides of a pair saw the same second of the machine; a goal's ratio is the
median of its pairs' ratios, with their interquartile range as its noise.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from velmar_testkit import browser_section, write_registry  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pairing import CLEAN_IQR_PCT, Verdict, pair_ratios, run_is_clean  # noqa: E402

SMALL = "small.txt"    # 1 KiB
PAGE = "page.html"     # 16 KiB
ASSET = "asset.js"     # 40 KiB, the size real pages are made of
LARGE = "large.bin"    # 100 MiB
SLOW = "slow.bin"      # 8 MiB, for the slow reader
# The slow reader: a 4 KiB receive buffer, read 256 bytes at a time with a
# pause of 20 µs after each read. Without the pause the reader races the
# server, and how much each wakeup finds room for (which is what the server's
# CPU per MiB counts) is the machine's timing: pairs of the same two servers
# spread from 0.8 to 2.2 times.
SLOW_READER = ["--slow", "--read-size", "256", "--read-delay-us", "20"]
SIZES = {SMALL: 1024, PAGE: 16 * 1024, ASSET: 40 * 1024, LARGE: 100 * 1024 * 1024, SLOW: 8 * 1024 * 1024}
CONCURRENCIES = (1, 6, 16)

CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse_kv(line):
    out = {}
    for item in line.split():
        key, _, value = item.partition("=")
        try:
            out[key] = float(value)
        except ValueError:
            out[key] = value
    return out


def proc_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


class Cpu:
    """Server CPU time over one load, in ns.

    'schedstat' sums the run time of every thread (ns exact) and suits servers
    whose threads live as long as they do; 'stat' takes utime+stime of the
    whole thread group, dead threads included (clock ticks); 'perf' counts the
    task clock of a server that forks a child per connection and lets the
    kernel reap it, which leaves no trace in either file.
    """

    def __init__(self, method, pids_fn, perf_cpus):
        self.method = method
        self.pids_fn = pids_fn
        self.perf_cpus = perf_cpus
        self.perf = None

    def _read(self):
        total = 0
        for pid in self.pids_fn():
            if self.method == "schedstat":
                try:
                    for tid in os.listdir(f"/proc/{pid}/task"):
                        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                            total += int(f.read().split()[0])
                except OSError:
                    pass
            else:
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    total += sum(int(x) for x in fields[11:15]) * 1_000_000_000 // CLK_TCK
                except OSError:
                    pass
        return total

    def begin(self, tmp):
        if self.method == "perf":
            self.perf_out = os.path.join(tmp, "perf-stat.txt")
            pid = self.pids_fn()[0]
            self.perf = subprocess.Popen(
                ["taskset", "-c", self.perf_cpus, "perf", "stat", "-e", "task-clock", "-x,", "-o", self.perf_out,
                 "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.15)
        else:
            self.start = self._read()

    def end(self):
        if self.method == "perf":
            self.perf.send_signal(signal.SIGINT)
            try:
                self.perf.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.perf.kill()
                self.perf.wait()
            self.perf = None
            with open(self.perf_out) as f:
                for line in f:
                    parts = line.strip().split(",")
                    if len(parts) > 2 and parts[2].startswith("task-clock"):
                        return float(parts[0]) * 1e6
            return float("nan")
        return self._read() - self.start


class Server:
    """One server under test: how to start it, which processes are it."""

    def __init__(self, name, kind, cpu_method="schedstat"):
        self.name = name
        self.kind = kind          # "files" serves the content folder; "canned" answers anything the same way
        self.cpu_method = cpu_method
        self.proc = None
        self.port = None
        self.extra_pids = []

    def pids(self):
        return [self.proc.pid]

    def command(self, ctx, port):
        raise NotImplementedError

    def env(self, ctx):
        return None

    def start(self, ctx):
        self.port = free_port()
        cmd = self.command(ctx, self.port)
        with open(ctx.path(f"{self.name}.err"), "ab") as err:
            self.proc = subprocess.Popen(["taskset", "-c", str(ctx.server_cpu)] + cmd, env=self.env(ctx),
                                         stdout=subprocess.DEVNULL, stderr=err, cwd=ctx.tmp)
        ctx.running.append(self)

    def stop(self, ctx):
        if self.proc is None:
            return
        others = [p for p in self.pids() if p != self.proc.pid] + self.extra_pids
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for pid in others:
            if proc_alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.proc = None
        self.extra_pids = []
        if self in ctx.running:
            ctx.running.remove(self)

    def startup_args(self, ctx):
        """The client's start-up arguments; the server is started by the client itself."""
        port = free_port()
        return ["--startup-port", str(port)], self.command(ctx, port), self.env(ctx)


class Launcher(Server):
    """A launcher in a content folder of its own: "velmar" serves ctx.content,
    another build (--base) a folder of links to the same files."""

    def __init__(self, name="velmar"):
        super().__init__(name, "files")

    def folder(self, ctx):
        return ctx.content if self.name == "velmar" else ctx.path(f"content-{self.name}")

    def command(self, ctx, port):
        return [os.path.join(self.folder(ctx), "velmar")]

    def own(self, ctx, name):
        return ctx.path(name if self.name == "velmar" else f"{self.name}.{name}")

    def env(self, ctx):
        env = dict(os.environ)
        env["VELMAR_REGISTRY"] = ctx.registry
        # The site's remembered port stays with this run.
        env["XDG_DATA_HOME"] = ctx.path("data")
        env["BENCH_BROWSER_PIDFILE"] = self.own(ctx, "browser.pid")
        env["BENCH_BROWSER_URLFILE"] = self.own(ctx, "browser.url")
        return env

    def start(self, ctx):
        for name in ("browser.pid", "browser.url"):
            if os.path.exists(self.own(ctx, name)):
                os.unlink(self.own(ctx, name))
        super().start(ctx)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                with open(self.own(ctx, "browser.url")) as f:
                    text = f.read()
                if "localhost:" in text and "/" in text.split("localhost:", 1)[1]:
                    self.port = int(text.split("localhost:", 1)[1].split("/", 1)[0])
                    break
            except OSError:
                pass
            time.sleep(0.01)
        else:
            raise RuntimeError("the launcher did not start its browser")
        with open(self.own(ctx, "browser.pid")) as f:
            self.extra_pids = [int(f.read().strip())]

    def stop(self, ctx):
        # The launcher's own way out: the browser ends, the launcher follows.
        if self.proc is not None:
            for pid in self.extra_pids:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                log("velmar: did not quit when its browser ended")
        super().stop(ctx)

    def startup_args(self, ctx):
        fifo = self.own(ctx, "startup.url")
        for name in ("startup.url", "startup.pid"):
            if os.path.exists(self.own(ctx, name)):
                os.unlink(self.own(ctx, name))
        os.mkfifo(fifo)
        env = self.env(ctx)
        env["BENCH_BROWSER_PIDFILE"] = self.own(ctx, "startup.pid")
        env["BENCH_BROWSER_URLFILE"] = fifo
        return (["--startup-url-file", fifo, "--stop-pidfile", self.own(ctx, "startup.pid")],
                self.command(ctx, 0), env)


class Lighttpd(Server):
    def __init__(self):
        super().__init__("lighttpd", "files")

    def command(self, ctx, port):
        conf = ctx.path(f"lighttpd-{port}.conf")
        with open(conf, "w") as f:
            f.write(f'server.document-root = "{ctx.content}"\n'
                    f'server.bind = "127.0.0.1"\n'
                    f'server.port = {port}\n'
                    f'server.errorlog = "{ctx.path("lighttpd-error.log")}"\n'
                    'mimetype.assign = (".html" => "text/html", ".txt" => "text/plain", '
                    '".js" => "text/javascript", ".bin" => "application/octet-stream")\n')
        return ["lighttpd", "-D", "-f", conf]


class Nginx(Server):
    def __init__(self):
        super().__init__("nginx", "files")

    def command(self, ctx, port):
        prefix = ctx.path(f"nginx-{port}")
        os.makedirs(prefix, exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write("worker_processes 1;\n"
                    "user root;\n"
                    f"pid {prefix}/nginx.pid;\n"
                    f"error_log {prefix}/error.log;\n"
                    "events { worker_connections 1024; }\n"
                    "http {\n"
                    "  access_log off;\n"
                    "  sendfile on;\n"
                    "  types { text/html html; text/plain txt; text/javascript js; application/octet-stream bin; }\n"
                    + "".join(f"  {t}_temp_path {prefix}/{t};\n"
                              for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
                    + f"  server {{ listen 127.0.0.1:{port}; root {ctx.content}; }}\n"
                    "}\n")
        return ["nginx", "-p", prefix, "-e", f"{prefix}/error.log", "-c", conf, "-g", "daemon off;"]


    def pids(self):
        # The master and its one worker.
        return [self.proc.pid] + children_of(self.proc.pid)


class Busybox(Server):
    def __init__(self):
        super().__init__("busybox", "files", "perf")

    def command(self, ctx, port):
        return ["busybox", "httpd", "-f", "-p", f"127.0.0.1:{port}", "-h", ctx.content]


class PythonHttp(Server):
    def __init__(self):
        super().__init__("python", "files", "stat")

    def command(self, ctx, port):
        return [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", ctx.content]


class FloorCanned(Server):
    def __init__(self, backlog, name=None):
        super().__init__(name or f"floor-b{backlog}", "canned")
        self.backlog = backlog

    def command(self, ctx, port):
        return [os.path.join(ctx.bin, "floor_canned"), str(self.backlog), str(port)]


class FloorStream(Server):
    def __init__(self):
        super().__init__("floor-stream", "files")

    def command(self, ctx, port):
        return [os.path.join(ctx.bin, "floor_stream"), ctx.content, "5", str(port)]


class FloorDirect(Server):
    """velmar's own system calls for a request and nothing else, the owner
    check included: the floor of its design. Without the check (owner_check
    False, "floor-unchecked") it shows what the check costs."""

    def __init__(self, owner_check=True):
        super().__init__("floor-direct" if owner_check else "floor-unchecked", "files")
        self.owner_check = owner_check

    def command(self, ctx, port):
        return [os.path.join(ctx.bin, "floor_direct"), ctx.content, "1" if self.owner_check else "0", "5", str(port)]

    def startup_args(self, ctx):
        # As the launcher's: it listens, starts the stand-in browser, and the
        # client learns the port from the URL the browser is given.
        fifo = ctx.path("floor-direct.startup.url")
        pidfile = ctx.path("floor-direct.startup.pid")
        for name in (fifo, pidfile):
            if os.path.exists(name):
                os.unlink(name)
        os.mkfifo(fifo)
        env = dict(os.environ)
        env["BENCH_BROWSER_PIDFILE"] = pidfile
        env["BENCH_BROWSER_URLFILE"] = fifo
        command = [os.path.join(ctx.bin, "floor_direct"), ctx.content, "1", "5", "0",
                   os.path.join(ctx.bin, "fake_browser")]
        return ["--startup-url-file", fifo, "--stop-pidfile", pidfile], command, env


PEERS = {"lighttpd": Lighttpd, "nginx": Nginx, "busybox": Busybox, "python": PythonHttp}
PEER_PROGRAMS = {"lighttpd": "lighttpd", "nginx": "nginx", "busybox": "busybox", "python": "python3"}


class Context:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.tmp = tempfile.mkdtemp(prefix="velmar-bench.")
        self.content = os.path.join(self.tmp, "content")
        self.running = []
        # The server gets one core and the client up to four (fewer starve
        # the fastest servers at 16 connections); the first core is left to
        # the rest of the machine when there are enough.
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) == 1:
            log("only one core: server and client share it, figures are rough")
            self.server_cpu, self.client_cpus = cpus[0], [cpus[0]]
        elif len(cpus) <= 3:
            self.server_cpu, self.client_cpus = cpus[0], cpus[1:]
        else:
            # On a shared machine the idlest cores of the moment, the server
            # on the idlest of all.
            ranked = idlest_first(cpus[1:])
            self.server_cpu, self.client_cpus = ranked[0], sorted(ranked[1:5])
        self.client_cpu_list = ",".join(str(c) for c in self.client_cpus)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def prepare(self, launcher_binary, sizes=SIZES):
        os.makedirs(self.content)
        block = os.urandom(1024 * 1024)
        for name, size in sizes.items():
            with open(os.path.join(self.content, name), "wb") as f:
                left = size
                while left > 0:
                    f.write(block[:min(left, len(block))])
                    left -= len(block)
        if launcher_binary:
            shutil.copy2(launcher_binary, os.path.join(self.content, "velmar"))
        self.registry = write_registry(self.path("velmar.reg"),
                                       browser_section(os.path.join(self.bin, "fake_browser")))

    def add_base(self, base, binary):
        """A folder for another build: links to the same files, its own binary."""
        folder = base.folder(self)
        shutil.copytree(self.content, folder, copy_function=os.link,
                        ignore=lambda at, names: ["velmar"] if at == self.content else [])
        shutil.copy2(binary, os.path.join(folder, "velmar"))

    def cleanup(self, keep):
        for server in list(self.running):
            try:
                server.stop(self)
            except Exception as e:  # noqa: BLE001 - cleanup goes on whatever one server does
                log(f"{server.name}: stop failed: {e}")
        if not keep:
            shutil.rmtree(self.tmp, ignore_errors=True)


def run_client(ctx, args, timeout):
    cmd = ["taskset", "-c", ctx.client_cpu_list, os.path.join(ctx.bin, "client")] + args
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        log(f"client timed out: {' '.join(args)}")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    lines = [l for l in out.splitlines() if "=" in l]
    if not lines:
        raise RuntimeError(f"client gave no result ({err.strip()})")
    result = parse_kv(lines[-1])
    # How busy the client's cores were: near 100 % the client, not the
    # server, sets the rate.
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if result.get("elapsed_s"):
        result["client_busy_pct"] = 100.0 * used / (result["elapsed_s"] * len(ctx.client_cpus))
    return result


def measure_startup(ctx, server, tries):
    values = []
    for _ in range(tries):
        startup, cmd, env = server.startup_args(ctx)
        args = startup + ["-P", "/" + SMALL, "--server-cpu", str(ctx.server_cpu), "--"] + cmd
        proc = subprocess.run(["taskset", "-c", ctx.client_cpu_list, os.path.join(ctx.bin, "client")] + args,
                              env=env, capture_output=True, text=True, timeout=60, cwd=ctx.tmp)
        result = parse_kv(proc.stdout.strip().splitlines()[-1]) if proc.stdout.strip() else {}
        if result.get("startup_ok") == 1:
            values.append(result["startup_us"] / 1000.0)
        else:
            log(f"{server.name}: start-up not answered ({proc.stdout.strip()} {proc.stderr.strip()})")
        time.sleep(0.05)
    return statistics.median(values) if values else None


def wait_ready(ctx, server):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if server.proc.poll() is not None:
            raise RuntimeError(f"{server.name} exited at start (status {server.proc.returncode})")
        try:
            r = run_client(ctx, ["-p", str(server.port), "-P", "/" + SMALL, "-n", "1", "-d", "2"], 10)
            if r.get("ok") == 1:
                return
        except RuntimeError:
            pass
        time.sleep(0.05)
    raise RuntimeError(f"{server.name} never answered")


def core_busy_ns(core):
    """Time the core spent on anything but idling, from /proc/stat (clock ticks)."""
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith(f"cpu{core} "):
                ticks = [int(x) for x in line.split()[1:]]
                # user nice system idle iowait irq softirq steal: steal counts,
                # as time the core was not the server's to use.
                busy = sum(ticks[:8]) - ticks[3] - ticks[4]
                return busy * 1_000_000_000 // CLK_TCK
    return 0


def idlest_first(cores, seconds=0.5):
    """The cores by how little other work kept them busy over a short look."""
    before = {c: core_busy_ns(c) for c in cores}
    time.sleep(seconds)
    return sorted(cores, key=lambda c: core_busy_ns(c) - before[c])


def run_load(ctx, server, cpu, client_args, timeout):
    core_before = core_busy_ns(ctx.server_cpu)
    wall_before = time.monotonic()
    cpu.begin(ctx.tmp)
    result = run_client(ctx, ["-p", str(server.port)] + client_args, timeout)
    result["cpu_ns"] = cpu.end()
    # The noise indicator: how much of the server's core went to other work
    # (other developers' builds, interrupts) while the server was measured.
    wall_ns = (time.monotonic() - wall_before) * 1e9
    others_ns = core_busy_ns(ctx.server_cpu) - core_before - result["cpu_ns"]
    result["others_pct"] = max(0.0, 100.0 * others_ns / wall_ns) if wall_ns > 0 and server.cpu_method != "perf" else None
    if result.get("errors", 0) > 0:
        keys = ("err_connect", "err_reset", "err_status", "err_short", "err_timeout")
        detail = " ".join(f"{k}={int(result[k])}" for k in keys if result.get(k))
        log(f"  {server.name} {' '.join(client_args)}: {int(result['errors'])} failed requests ({detail})")
    return result


def run_suite(ctx, server, opts):
    figs = {}
    figs["startup_ms"] = measure_startup(ctx, server, opts.startups)
    server.start(ctx)
    try:
        wait_ready(ctx, server)
        time.sleep(0.2)
        figs["rss_idle_kib"] = sum(status_kib(p, "VmRSS") for p in server.pids())
        threads_before = thread_count(server.proc.pid)
        cpu = Cpu(server.cpu_method, server.pids, ctx.client_cpu_list)
        paths = [SMALL] + ([PAGE] if server.kind == "files" else [])
        for path in paths:
            label = "1k" if path == SMALL else "16k"
            for c in CONCURRENCIES:
                threads = min(c, len(ctx.client_cpus))
                r = run_load(ctx, server, cpu,
                             ["-P", "/" + path, "-c", str(c), "-t", str(threads), "-d", str(opts.duration),
                              "-n", "1000000"], opts.duration + 30)
                key = f"{label}_c{c}"
                figs[key + "_rps"] = r["rps"]
                figs[key + "_p50_us"] = r["p50_us"]
                figs[key + "_p99_us"] = r["p99_us"]
                figs[key + "_max_us"] = r["max_us"]
                figs[key + "_cpu_us"] = r["cpu_ns"] / 1000.0 / r["ok"] if r["ok"] else None
                figs[key + "_errors"] = r["errors"]
                figs[key + "_client_busy_pct"] = r.get("client_busy_pct")
                figs[key + "_server_busy_pct"] = 100.0 * r["cpu_ns"] / 1e9 / r["elapsed_s"] if r["elapsed_s"] else None
                figs[key + "_others_pct"] = r["others_pct"]
        figs["rss_peak_kib"] = sum(status_kib(p, "VmHWM") for p in server.pids())
        if server.kind == "files":
            r = run_load(ctx, server, cpu, ["-P", "/" + LARGE, "-c", "1", "-n", str(opts.large_count), "-d",
                                            str(opts.duration), "--timeout-ms", "60000"], opts.duration + 70)
            mib = r["body_bytes"] / 1048576.0
            figs["large_mibps"] = r["mibps"] if r["ok"] else None
            figs["large_cpu_ms_per_mib"] = r["cpu_ns"] / 1e6 / mib if mib else None
            r = run_load(ctx, server, cpu, ["-P", "/" + SLOW, "-c", "1", "-n", str(opts.slow_count), "-d",
                                            str(opts.duration), "--timeout-ms", "60000"] + SLOW_READER,
                         opts.duration + 70)
            mib = r["body_bytes"] / 1048576.0
            figs["slow_mibps"] = r["mibps"] if r["ok"] else None
            figs["slow_cpu_ms_per_mib"] = r["cpu_ns"] / 1e6 / mib if mib else None
        if server.cpu_method == "schedstat" and thread_count(server.proc.pid) != threads_before:
            log(f"  {server.name}: thread count changed under load; its CPU figures miss exited threads")
    finally:
        server.stop(ctx)
    return figs


# ---- Summaries --------------------------------------------------------------

def med_spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None
    m = statistics.median(values)
    spread = (max(values) - min(values)) / 2 / m * 100 if m and len(values) > 1 else None
    return m, spread


def cell(values, fmt="{:.0f}", with_spread=True):
    m, spread = med_spread(values)
    if m is None:
        return "-"
    text = fmt.format(m)
    if with_spread and spread is not None:
        text += f" ±{spread:.0f}%"
    return text


def table(headers, rows):
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    lines = ["  ".join(str(h).ljust(w) if i == 0 else str(h).rjust(w) for i, (h, w) in enumerate(zip(headers, widths)))]
    lines.append("  ".join("-" * w for w in widths))
    for r in rows:
        lines.append("  ".join(str(v).ljust(w) if i == 0 else str(v).rjust(w) for i, (v, w) in enumerate(zip(r, widths))))
    return "\n".join(lines)


def series(rounds, server, key):
    return [r[server].get(key) for r in rounds if server in r]


# ---- Paired goals -------------------------------------------------------------

def cpu_us_per_request(r):
    return r["cpu_ns"] / 1000.0 / r["ok"] if r["ok"] else None


def cpu_ms_per_mib(r):
    mib = r["body_bytes"] / 1048576.0
    return r["cpu_ns"] / 1e6 / mib if r["ok"] and mib else None


# The figures a slice measures on a running server: the client's arguments
# (besides the port and the slice's length) and the figure taken from its result.
LOAD_FIGURES = {
    "1k_c6_cpu_us": (["-P", "/" + SMALL, "-c", "6"], cpu_us_per_request),
    "1k_c16_cpu_us": (["-P", "/" + SMALL, "-c", "16"], cpu_us_per_request),
    "1k_c1_rps": (["-P", "/" + SMALL, "-c", "1"], lambda r: r["rps"] if r["ok"] else None),
    "asset_c6_cpu_us": (["-P", "/" + ASSET, "-c", "6"], cpu_us_per_request),
    "large_mibps": (["-P", "/" + LARGE, "-c", "1", "--timeout-ms", "60000"],
                    lambda r: r["mibps"] if r["ok"] else None),
    "slow_cpu_ms_per_mib": (["-P", "/" + SLOW, "-c", "1", "--timeout-ms", "60000"] + SLOW_READER, cpu_ms_per_mib),
}
# The same file fetched by curl, the client people use, which reads it in
# pieces of its own size.
CURL_FIGURE = "large_curl_mibps"
LOAD_FIGURES[CURL_FIGURE] = None
# The figures a slice measures on a fresh start of the server.
FRESH_FIGURES = ("startup_ms", "rss_idle_kib")
# Starts per start-up slice, whose median is the slice's figure: one start
# takes a few milliseconds, which a single wakeup elsewhere on the machine
# moves by a tenth.
STARTS_PER_SLICE = 5

GOALS = [
    # (label, figure, peer, target, sense): velmar's figure over the peer's
    ("c=6 1 KiB server CPU/request vs lighttpd", "1k_c6_cpu_us", "lighttpd", 0.9, "<="),
    ("c=16 1 KiB server CPU/request vs lighttpd", "1k_c16_cpu_us", "lighttpd", 0.9, "<="),
    ("c=1 1 KiB rate vs lighttpd", "1k_c1_rps", "lighttpd", 1.1, ">="),
    ("c=1 1 KiB rate vs nginx", "1k_c1_rps", "nginx", 1.2, ">="),
    ("100 MiB rate vs lighttpd", "large_mibps", "lighttpd", 0.9, ">="),
    ("100 MiB rate with curl vs lighttpd", CURL_FIGURE, "lighttpd", 0.9, ">="),
    ("slow reader CPU/MiB vs lighttpd", "slow_cpu_ms_per_mib", "lighttpd", 1.5, "<="),
    ("c=6 40 KiB server CPU/request vs lighttpd", "asset_c6_cpu_us", "lighttpd", 1.0, "<="),
    ("start-up vs lighttpd", "startup_ms", "lighttpd", 1.0, "<="),
    ("idle RSS vs lighttpd", "rss_idle_kib", "lighttpd", 0.8, "<="),
]


def measure_curl_slice(ctx, server, seconds):
    """The 100 MiB file fetched by curl, one download after another for about
    the slice's length (at least one): the bytes over curl's own transfer
    times, which leave out its start."""
    cmd = ["taskset", "-c", ctx.client_cpu_list, "curl", "-s", "-o", "/dev/null", "--max-time", "60",
           "-w", "%{size_download} %{time_total}\\n"]
    url = f"http://127.0.0.1:{server.port}/{LARGE}"
    got, took = 0, 0.0
    deadline = time.monotonic() + seconds
    while True:
        proc = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=70)
        size, total = proc.stdout.split()
        if proc.returncode != 0 or int(size) != SIZES[LARGE]:
            raise RuntimeError(f"curl got {size} bytes (status {proc.returncode})")
        got += int(size)
        took += float(total)
        if time.monotonic() >= deadline:
            return got / 1048576.0 / took, None


def measure_load_slice(ctx, server, key, seconds):
    """One slice of a load figure on the running server: the figure and the
    share of the server's core that other work took meanwhile."""
    if key == CURL_FIGURE:
        return measure_curl_slice(ctx, server, seconds)
    args, figure = LOAD_FIGURES[key]
    conns = int(args[args.index("-c") + 1])
    cpu = Cpu(server.cpu_method, server.pids, ctx.client_cpu_list)
    r = run_load(ctx, server, cpu, args + ["-t", str(min(conns, len(ctx.client_cpus))), "-d", str(seconds),
                                           "-n", "1000000"], seconds + 70)
    return figure(r), r.get("others_pct")


def measure_fresh_slice(ctx, server, key):
    if key == "startup_ms":
        return measure_startup(ctx, server, STARTS_PER_SLICE), None
    server.start(ctx)
    try:
        wait_ready(ctx, server)
        time.sleep(0.2)
        return sum(status_kib(p, "VmRSS") for p in server.pids()), None
    finally:
        server.stop(ctx)


def measure_pairs(ctx, mine, peers, key, pairs, seconds):
    """Measures one figure of mine and of each peer in slices that alternate
    between them, the order rotating from pair to pair. Load figures need the
    servers running; a first slice of each warms it up and is not counted.
    Returns {name: [figure per pair]} and {name: [others' share per pair]}."""
    servers = [mine] + list(peers)
    values = {s.name: [] for s in servers}
    others = {s.name: [] for s in servers}
    load = key in LOAD_FIGURES
    if load:
        for server in servers:
            measure_load_slice(ctx, server, key, min(seconds, 0.3))
    for i in range(pairs):
        shift = i % len(servers)
        for server in servers[shift:] + servers[:shift]:
            try:
                value, share = (measure_load_slice(ctx, server, key, seconds) if load
                                else measure_fresh_slice(ctx, server, key))
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                log(f"  {server.name} {key}: {e}")
                value, share = None, None
            values[server.name].append(value)
            others[server.name].append(share)
    return values, others


def run_paired(ctx, mine, peers_by_name, opts):
    """Every goal's figure, paired: {figure: (values, others)}."""
    figures = {}
    keys = [k for k in dict.fromkeys(key for _, key, _, _, _ in GOALS) if not opts.figures or k in opts.figures]
    wanted = {key: [p for p in dict.fromkeys(peer for _, k, peer, _, _ in GOALS if k == key) if p in peers_by_name]
              + [p for p in [BASE] + [f for f, fkeys in FLOORS.items() if key in fkeys] if p in peers_by_name]
              for key in keys}
    for key in [k for k in keys if k in FRESH_FIGURES]:
        if wanted[key]:
            log(f"pairs: {key}")
            figures[key] = measure_pairs(ctx, mine, [peers_by_name[p] for p in wanted[key]], key, opts.pairs,
                                         opts.slice)
    running = [mine] + [peers_by_name[p] for p in dict.fromkeys(p for ps in wanted.values() for p in ps)]
    try:
        for server in running:
            server.start(ctx)
            wait_ready(ctx, server)
        for key in [k for k in keys if k in LOAD_FIGURES]:
            if wanted[key]:
                log(f"pairs: {key}")
                figures[key] = measure_pairs(ctx, mine, [peers_by_name[p] for p in wanted[key]], key, opts.pairs,
                                             opts.slice)
    finally:
        for server in running:
            server.stop(ctx)
    return figures


# The name of another build that --base pairs with velmar on every goal figure.
BASE = "velmar-base"
# The floors paired on the goal figures they can serve: what the least server
# of each kind reaches against the same peer, for goals that velmar misses.
FLOORS = {
    "floor-stream": tuple(k for k in LOAD_FIGURES if k != CURL_FIGURE),
    "floor-b4096": ("1k_c6_cpu_us", "1k_c16_cpu_us", "1k_c1_rps"),
    "floor-direct": ("1k_c6_cpu_us", "1k_c16_cpu_us", "1k_c1_rps", "asset_c6_cpu_us", "startup_ms"),
    "floor-unchecked": ("1k_c6_cpu_us", "1k_c16_cpu_us", "1k_c1_rps", "asset_c6_cpu_us"),
}


def floor_lines(figures):
    """Each floor over each goal's peer, on the figures it was paired on."""
    rows = []
    for label, key, peer, target, sense in GOALS:
        if key not in figures:
            continue
        values, _ = figures[key]
        for floor in FLOORS:
            if floor in values and peer in values:
                v = Verdict(pair_ratios(values[floor], values[peer]), target, sense)
                if v.measured:
                    rows.append([label.replace(" vs ", f": {floor} vs "), f"{sense} {target:g}×", f"{v.median:.2f}×",
                                 f"{v.q1:.2f}–{v.q3:.2f}", "meets it" if v.met else "misses it"])
    if not rows:
        return []
    return (["Floors against the goals' peers (what the least server of its kind reaches on the same pairs)"]
            + table(["floor", "goal's target", "median", "IQR", "the floor"], rows).splitlines() + [""])


def base_lines(figures):
    """velmar over the other build, figure by figure, when one was paired."""
    rows = []
    for key, (values, _) in figures.items():
        if BASE not in values:
            continue
        v = Verdict(pair_ratios(values["velmar"], values[BASE]), 1.0, "<=")
        if v.measured:
            rows.append([key, f"{v.median:.3f}×", f"{v.q1:.3f}–{v.q3:.3f}", str(len(v.ratios)),
                         "" if v.clean else "noisy"])
    if not rows:
        return []
    return (["velmar over the base build (--base), median of the pairs' ratios"]
            + table(["figure", "median", "IQR", "pairs", ""], rows).splitlines() + [""])


def goal_verdicts(figures, mine="velmar"):
    """Per goal: its label, peer, the worst share of the server core others
    took in its slices, and its Verdict (None when the peer was not measured)."""
    out = []
    for label, key, peer, target, sense in GOALS:
        if key not in figures or peer not in figures[key][0]:
            out.append((label, peer, None, None))
            continue
        values, others = figures[key]
        shares = [v for v in others[mine] + others[peer] if v is not None]
        out.append((label, peer, max(shares) if shares else None,
                    Verdict(pair_ratios(values[mine], values[peer]), target, sense)))
    return out


def goal_lines(verdicts):
    rows = []
    for label, peer, _, v in verdicts:
        if v is None:
            rows.append([label, "-", "-", "-", "-", "0", f"SKIP ({peer} not measured)"])
            continue
        target = f"{v.sense} {v.target:g}×"
        if not v.measured:
            rows.append([label, target, "-", "-", "-", "0", "MISS (no pair measured)"])
            continue
        rows.append([label, target, f"{v.median:.2f}×", f"{v.q1:.2f}–{v.q3:.2f}", f"±{v.iqr_pct():.0f}%",
                     str(len(v.ratios)), ("PASS" if v.met else "MISS") + ("" if v.clean else ", noisy")])
    return table(["goal", "target", "median", "IQR", "IQR/median", "pairs", "result"], rows).splitlines()


def noise_lines(verdicts):
    measured = [(label, share, v) for label, _, share, v in verdicts if v is not None and v.measured]
    lines = [f"{label}: IQR ±{v.iqr_pct():.0f}% of the median"
             + ("" if share is None else f", others took up to {share:.1f}% of the server core")
             + ("" if v.clean else "  NOT CLEAN")
             for label, share, v in measured]
    noisy = [label for label, _, v in measured if not v.clean]
    clean = run_is_clean([v for _, _, v in measured])
    if clean:
        lines.append(f"noise: clean (every goal's IQR within ±{CLEAN_IQR_PCT:g}% of its median)")
    elif not measured:
        lines.append("noise: no goal was measured")
    else:
        lines.append(f"noise: NOT CLEAN, {len(noisy)} goal(s) beyond ±{CLEAN_IQR_PCT:g}%: " + "; ".join(noisy)
                     + "; repeat the run")
    return lines


def tables_report(rounds, names, opts):
    out = []
    n = len(rounds)
    out.append(f"Velmar benchmark: {n} round(s), {opts.duration:g} s per load; medians over rounds, "
               "± half the range between rounds")
    for label, title in (("1k", "1 KiB file"), ("16k", "16 KiB page")):
        rows = []
        for name in names:
            for c in CONCURRENCIES:
                key = f"{label}_c{c}"
                if all(r.get(name, {}).get(key + "_rps") is None for r in rounds):
                    continue
                errs = sum(r.get(name, {}).get(key + "_errors", 0) or 0 for r in rounds)
                rows.append([name, c, cell(series(rounds, name, key + "_rps")),
                             cell(series(rounds, name, key + "_p50_us"), with_spread=False),
                             cell(series(rounds, name, key + "_p99_us"), with_spread=False),
                             cell(series(rounds, name, key + "_max_us"), with_spread=False),
                             cell(series(rounds, name, key + "_cpu_us"), "{:.1f}"),
                             cell(series(rounds, name, key + "_server_busy_pct"), with_spread=False),
                             cell(series(rounds, name, key + "_client_busy_pct"), with_spread=False),
                             int(errs)])
        out.append("")
        out.append(f"{title}, a new connection per request")
        out.append(table(["server", "conns", "req/s", "p50 µs", "p99 µs", "max µs", "server CPU µs/req", "server busy %",
                           "client busy %",
                           "failed"], rows))
    rows = []
    for name in names:
        rows.append([name,
                     cell(series(rounds, name, "large_mibps")),
                     cell(series(rounds, name, "large_cpu_ms_per_mib"), "{:.2f}"),
                     cell(series(rounds, name, "slow_mibps"), "{:.1f}"),
                     cell(series(rounds, name, "slow_cpu_ms_per_mib"), "{:.2f}"),
                     cell(series(rounds, name, "rss_idle_kib"), with_spread=False),
                     cell(series(rounds, name, "rss_peak_kib"), with_spread=False),
                     cell(series(rounds, name, "startup_ms"), "{:.2f}")])
    out.append("")
    out.append("Streaming, memory and start-up")
    out.append(table(["server", "100 MiB MiB/s", "CPU ms/MiB", "slow reader MiB/s", "slow CPU ms/MiB",
                      "idle RSS KiB", "peak RSS KiB", "start-up ms"], rows))
    out.append("")
    out.append("server CPU: run time of the server's threads from /proc (python: utime+stime of the whole\n"
               "  process; busybox: perf task-clock, its children included). busy %: share of the server's one\n"
               "  core and of the client's cores. slow reader: 4 KiB receive buffer, 256-byte reads 20 µs apart. start-up:\n"
               "  exec to the first answered request (velmar: at the port its browser is given).")
    return out


def paired_report(figures, opts):
    """The paired goals, the last lines of the report: the noise section, then
    the goals and the run's verdict."""
    verdicts = goal_verdicts(figures)
    measured = [v for _, _, _, v in verdicts if v is not None and v.measured]
    out = base_lines(figures) + floor_lines(figures)
    out += [f"Noise ({opts.pairs} pairs of {opts.slice:g} s slices per figure; a goal is clean when its pairs' "
           f"interquartile range stays within ±{CLEAN_IQR_PCT:g}% of their median)"]
    out += noise_lines(verdicts)
    out.append("")
    out.append("Goals (velmar over the peer, median of the pairs' ratios and their interquartile range)")
    out += goal_lines(verdicts)
    met = sum(1 for v in measured if v.met)
    out.append(f"goals met: {met} of {len(verdicts)}; run "
               + ("clean" if run_is_clean(measured) else "NOT CLEAN"))
    return out
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with client, floor_canned, floor_stream, fake_browser")
    ap.add_argument("--launcher", required=True, help="the Release launcher binary")
    ap.add_argument("--rounds", type=int, default=1, help="rounds of the tables (default 1; 0: goals only)")
    ap.add_argument("--pairs", type=int, default=9, help="pairs of slices per goal figure (default 9)")
    ap.add_argument("--slice", type=float, default=1.0, help="seconds per slice of a paired load (default 1)")
    ap.add_argument("--quick", action="store_true", help="one round of short loads and 3 short pairs, about a minute")
    ap.add_argument("--duration", type=float, help="seconds per rate load of the tables (default 2, quick 0.5)")
    ap.add_argument("--only", help="comma-separated servers of the tables (velmar, lighttpd, nginx, busybox, python, "
                                   "floor-b5, floor-b4096, floor-stream, floor-direct, floor-unchecked); the goals' peers run whatever it says")
    ap.add_argument("--base", help="another launcher binary, paired with this one on every goal figure")
    ap.add_argument("--figures", help="comma-separated goal figures to pair (default all), e.g. large_mibps,"
                                      + CURL_FIGURE + "; the other goals are then not measured")
    ap.add_argument("--results", help="where to write the raw figures as JSON")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    opts = ap.parse_args()
    opts.figures = opts.figures.split(",") if opts.figures else []
    if opts.quick:
        opts.rounds = min(opts.rounds, 1)
        opts.pairs = 3
        opts.slice = 0.3
    if opts.duration is None:
        opts.duration = 0.5 if opts.quick else 2.0
    opts.startups = 1 if opts.quick else 3
    opts.large_count = 5 if opts.quick else 20
    opts.slow_count = 1 if opts.quick else 4

    launcher = Launcher()
    servers = [launcher]
    for name, cls in PEERS.items():
        if shutil.which(PEER_PROGRAMS[name]):
            servers.append(cls())
        else:
            log(f"{name}: not installed, skipped (run.sh --install installs it)")
    if not shutil.which("perf"):
        for s in [s for s in servers if s.cpu_method == "perf"]:
            log(f"{s.name}: its CPU time needs perf, which is not installed; skipped")
            servers.remove(s)
    servers += [FloorCanned(5), FloorCanned(4096), FloorStream(), FloorDirect(), FloorDirect(owner_check=False)]
    peers = {s.name: s for s in servers if s is not launcher}
    if opts.base:
        peers[BASE] = Launcher(BASE)
    if opts.only:
        wanted = opts.only.split(",")
        servers = [s for s in servers if s.name in wanted]
    names = [s.name for s in servers]

    ctx = Context(opts)

    def on_signal(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    rounds = []
    figures = {}
    try:
        ctx.prepare(opts.launcher)
        if opts.base:
            ctx.add_base(peers[BASE], opts.base)
        log(f"server on CPU {ctx.server_cpu}, client on CPU {ctx.client_cpu_list}; "
            f"{opts.rounds} round(s) of {', '.join(names)}, then the goals in pairs")
        for i in range(opts.rounds):
            shift = i % len(servers)
            order = servers[shift:] + servers[:shift]
            round_figures = {}
            for server in order:
                log(f"round {i + 1}/{opts.rounds}: {server.name}")
                try:
                    round_figures[server.name] = run_suite(ctx, server, opts)
                except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                    log(f"  {server.name}: {e}")
            rounds.append(round_figures)
        figures = run_paired(ctx, launcher, peers, opts)
    except KeyboardInterrupt:
        log("interrupted; stopping the servers")
        return 130
    finally:
        ctx.cleanup(opts.keep)
    out = (tables_report(rounds, names, opts) + [""]) if rounds else []
    print("\n".join(out + paired_report(figures, opts)))
    if opts.results:
        with open(opts.results, "w") as f:
            json.dump({"rounds": rounds, "duration_s": opts.duration, "pairs": figures, "slice_s": opts.slice,
                       "server_cpu": ctx.server_cpu, "client_cpus": ctx.client_cpus}, f, indent=1)
        log(f"raw figures: {opts.results}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
