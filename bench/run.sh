#!/usr/bin/env bash
# The benchmark in one command: builds the Release launcher and the
# benchmark's own programs, then measures the launcher side by side with its
# peers and the floors, and prints the figures and the goals.
#
#   bench/run.sh [--install] [--quick] [--rounds N] [--duration S] [--pairs N] [--slice S]
#                [--base FILE] [--only a,b] [--results FILE] [--keep]
#
#   --install   apt-get install the peers that are missing (lighttpd, nginx,
#               busybox) and perf; needs root
#   --quick     one round of short loads and 3 short pairs, about a minute
#   --rounds N  rounds of the tables (default 1; 0: the goals alone)
#   --pairs N   pairs of slices per goal figure (default 9), --slice S their length
#   --base FILE another launcher binary, paired with this one on every goal figure
#   --figures a,b  pair only these goal figures (large_mibps, large_curl_mibps, ...)
#   --pageload  instead: page loads in headless Chromium (pageload.py; --visits N, --quick)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$root/build-bench

install=0
pageload=0
args=()
for arg in "$@"; do
  case $arg in
    --install) install=1 ;;
    --pageload) pageload=1 ;;
    *) args+=("$arg") ;;
  esac
done

if ((install)); then
  missing=()
  for pair in lighttpd:lighttpd nginx:nginx busybox:busybox perf:linux-perf; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
  done
  if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
      echo "run.sh: --install needs root to install ${missing[*]}" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

for need in cmake cc taskset python3; do
  command -v "$need" >/dev/null 2>&1 || { echo "run.sh: $need is needed" >&2; exit 1; }
done

echo "building the Release launcher in $build" >&2
buildlog=$(mktemp /tmp/velmar-bench-build.XXXXXX)
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF &&
       cmake --build "$build" -j && "$here/build.sh" "$build/bench"; } >"$buildlog" 2>&1; then
  cat "$buildlog" >&2
  rm -f "$buildlog"
  echo "run.sh: the build failed" >&2
  exit 1
fi
rm -f "$buildlog"

program=bench.py
if ((pageload)); then program=pageload.py; fi
exec python3 "$here/$program" --bin "$build/bench" --launcher "$build/velmar" ${args[@]+"${args[@]}"}
