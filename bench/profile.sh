#!/usr/bin/env bash
# Where the launcher's time goes, on a short load at one connection.
#
#   bench/profile.sh [syscalls|perf|callgrind] [PATH] [COUNT]
#
#   syscalls   the system calls of one request, then counts over COUNT requests
#   perf       perf record of COUNT requests; prints the kernel/user split and
#              the hottest symbols
#   callgrind  user-space instructions per request (steady under noise)
#
# PATH is one of small.txt (1 KiB, default), page.html (16 KiB), asset.js
# (40 KiB), large.bin (100 MiB). CONC=N in the environment sets the load's connections (default
# 1), VELMAR_BIN=FILE another launcher binary, KEEP=1 keeps the work folder.
# Uses the binaries that run.sh built in build-bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build-bench
mode=${1:-syscalls}
path=${2:-small.txt}
count=${3:-2000}
conc=${CONC:-1}

[[ -x $build/velmar && -x $build/bench/client ]] || { echo "profile.sh: run bench/run.sh first" >&2; exit 1; }
tmp=$(mktemp -d /tmp/velmar-profile.XXXXXX)
velmar_pid=
browser_pid=
cleanup() {
  [[ -n $browser_pid ]] && kill "$browser_pid" 2>/dev/null || true
  [[ -n $velmar_pid ]] && { sleep 0.2; kill "$velmar_pid" 2>/dev/null || true; wait "$velmar_pid" 2>/dev/null || true; }
  if [[ -n ${KEEP:-} ]]; then echo "profile.sh: kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT INT TERM

head -c 1024 /dev/urandom >"$tmp/small.txt"
head -c 16384 /dev/urandom >"$tmp/page.html"
head -c 40960 /dev/urandom >"$tmp/asset.js"
[[ $path == large.bin ]] && head -c 104857600 /dev/zero >"$tmp/large.bin"
cp "${VELMAR_BIN:-$build/velmar}" "$tmp/velmar"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE]\n@="%s"\n' \
  "$build/bench/fake_browser" >"$tmp/velmar.reg"

export VELMAR_REGISTRY=$tmp/velmar.reg BENCH_BROWSER_URLFILE=$tmp/url BENCH_BROWSER_PIDFILE=$tmp/browser.pid
if [[ $mode == callgrind ]]; then
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$tmp/velmar" 2>"$tmp/valgrind.log" &
else
  "$tmp/velmar" &
fi
velmar_pid=$!
for _ in $(seq 300); do [[ -s $tmp/url && -s $tmp/browser.pid ]] && break; sleep 0.05; done
port=$(sed -n 's#.*localhost:\([0-9]*\)/.*#\1#p' "$tmp/url")
browser_pid=$(cat "$tmp/browser.pid")
[[ -n $port ]] || { echo "profile.sh: the launcher did not start its browser" >&2; exit 1; }
load() { "$build/bench/client" -p "$port" -P "/$path" -c "$conc" -n "$1" -d 120 --timeout-ms 60000; }
load 20 >/dev/null

case $mode in
  syscalls)
    strace -f -p "$velmar_pid" -o "$tmp/one.txt" & tracer=$!
    sleep 0.5; load 1 >/dev/null; sleep 0.3; kill -INT $tracer; wait $tracer 2>/dev/null || true
    echo "== one request for /$path"
    grep -v -E 'wait4|rt_sigtimedwait|resumed>|detached|attached' "$tmp/one.txt" | cut -c1-150 | head -80
    strace -c -f -p "$velmar_pid" -o "$tmp/count.txt" & tracer=$!
    sleep 0.5; load "$count"; sleep 0.3; kill -INT $tracer; wait $tracer 2>/dev/null || true
    echo "== system calls over $count requests"
    cat "$tmp/count.txt"
    ;;
  perf)
    perf record -F 4999 -g -p "$velmar_pid" -o "$tmp/perf.data" 2>/dev/null & recorder=$!
    sleep 0.3; load "$count"; kill -INT $recorder; wait $recorder 2>/dev/null || true
    echo "== share by object"
    perf report -i "$tmp/perf.data" --no-children --sort dso --stdio 2>/dev/null | grep -E '^ +[0-9]'
    echo "== hottest symbols"
    perf report -i "$tmp/perf.data" --no-children --sort dso,sym --stdio -g none 2>/dev/null | grep -E '^ +[0-9]' | head -40 || true
    echo "== by system call, children included"
    perf report -i "$tmp/perf.data" --children --sort sym --stdio -g none --percent-limit 0.5 2>/dev/null | grep -E "__x64_sys_|do_syscall_64|entry_SYSCALL" | head -30 || true
    ;;
  callgrind)
    callgrind_control -z "$velmar_pid" >/dev/null 2>&1
    load "$count"
    callgrind_control -d "$velmar_pid" >/dev/null 2>&1
    sleep 0.5
    dump=$(ls -t "$tmp"/cg.out.* | head -1)
    total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/{gsub(",","",$1); print $1}')
    echo "== $total instructions over $count requests: $((total / count)) per request"
    callgrind_annotate --inclusive=yes "$dump" 2>/dev/null | grep -E '^ *[0-9,]+ +\(' | sed -n '10,60p' | cut -c1-160
    ;;
  *)
    echo "profile.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
