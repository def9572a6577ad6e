#!/usr/bin/env bash
# The one test command: installs what the tests need (as root), builds the
# Release launcher and every test, and runs them all through CTest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/install-deps.sh
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
