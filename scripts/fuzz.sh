#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz,
# replays each target's committed corpus, then fuzzes each target for a
# bounded time. Fails on any finding; the input that caused it is kept in
# build-fuzz/findings/<target>/ and becomes a regression case when it is
# copied into tests/fuzz/corpus/<target>/ with the fix.
#
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_JOBS      targets fuzzed at the same time (default: all of them)
#   FUZZ_TARGETS   names to run (default: every target)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-ReceivePath RequestParser UrlDecoding HttpDate TargetResolution ArchiveIndex})
jobs=${FUZZ_JOBS:-${#targets[@]}}
build=build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is required (apt-get install clang)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMAR_FUZZ=ON -DVELMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Largest input per target: the receive path and the parser need room for a
# header section beyond its limit.
max_len() {
  case $1 in
    ReceivePath | RequestParser) echo 70000 ;;
    *) echo 4096 ;;
  esac
}

run_target() {
  local name=$1
  local binary=$build/tests/fuzz/fuzz_$name
  local seeds=tests/fuzz/corpus/$name
  local work=$build/corpus/$name
  local findings=$build/findings/$name
  local log=$build/logs/$name.log
  # The targets' temporary content trees; the fuzzer's exit skips their removal.
  local tmp=$build/tmp/$name
  rm -rf "$tmp"
  mkdir -p "$work" "$findings" "$(dirname "$log")" "$tmp"
  export TMPDIR=$PWD/$tmp

  # Every committed case once: the regression cases of earlier findings.
  if ! "$binary" -runs=0 "$seeds"/* >"$log" 2>&1; then
    echo "fuzz: $name FAILED on its committed corpus; see $log" >&2
    grep -E "invariant broken|ERROR|SUMMARY|Running: " "$log" | tail -5 >&2
    return 1
  fi

  if "$binary" "$work" "$seeds" -dict="tests/fuzz/$name.dict" -max_len="$(max_len "$name")" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" >>"$log" 2>&1; then
    local execs
    execs=$(grep -E "^stat::number_of_executed_units" "$log" | tail -1 | awk '{print $2}')
    echo "fuzz: $name ok (${execs:-?} runs in ${seconds} s)"
    rm -rf "$tmp"
  else
    echo "fuzz: $name FOUND A FAULT; input kept in $findings/; log $log" >&2
    grep -E "invariant broken|ERROR|SUMMARY" "$log" | tail -5 >&2
    return 1
  fi
}

pids=()
names=()
status=0
for name in "${targets[@]}"; do
  while (( ${#pids[@]} >= jobs )); do
    if ! wait "${pids[0]}"; then status=1; fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  done
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
for pid in "${pids[@]}"; do
  if ! wait "$pid"; then status=1; fi
done
exit $status
