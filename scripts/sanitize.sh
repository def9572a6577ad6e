#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer in build-asan and runs the whole CTest suite there: the unit
# tests and the end-to-end tests, which run this build's launcher. Every
# sanitized process writes its reports to build-asan/sanitizer-reports/
# instead of its standard error; the run fails when a test fails or when any
# report was written (an invalid access, undefined behaviour, or a leak found
# at a process's exit). Arguments are passed on to ctest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build-asan
reports=$PWD/$build/sanitizer-reports

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$reports"
mkdir -p "$reports"
# Leak checking at every exit; reports go to files so that tests reading the
# launcher's output are not disturbed, and none is missed.
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="report_objects=1"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]} > 0)); then
  echo "sanitize: ${#found[@]} sanitizer report(s) in $reports:" >&2
  for report in "${found[@]}"; do
    echo "---- $report" >&2
    head -n 60 "$report" >&2
  done
  status=1
fi
if ((status == 0)); then
  echo "sanitize: all tests passed; no sanitizer reports"
fi
exit $status
