#!/usr/bin/env bash
# Builds the benchmark's own programs (client, floors, stand-in browser, the owner check alone) into
# the folder given as the first argument (default: build-bench/bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build-bench/bench}
mkdir -p "$out"
cc=${CC:-cc}
flags=(-O2 -Wall -Wextra -std=gnu11)
"$cc" "${flags[@]}" -pthread -o "$out/client" "$here/client.c"
"$cc" "${flags[@]}" -o "$out/floor_canned" "$here/floor_canned.c"
"$cc" "${flags[@]}" -o "$out/floor_stream" "$here/floor_stream.c"
"$cc" "${flags[@]}" -o "$out/floor_direct" "$here/floor_direct.c"
"$cc" "${flags[@]}" -o "$out/fake_browser" "$here/fake_browser.c"
"$cc" "${flags[@]}" -o "$out/owner_check" "$here/owner_check.c"
