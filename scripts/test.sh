#!/usr/bin/env bash
# The one test command: installs what the tests need (as root), builds the
# Release launcher and every test, and runs them all: the unit and end-to-end
# tests through CTest, the reliability runner against the Release launcher,
# the fuzz targets for a bounded time, the whole suite again under the
# sanitizers, and the Windows program's tests under Wine.
#
#   VELMAR_QUICK=1   only the CTest suite (for a quick local round)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/install-deps.sh
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"

if [[ ${VELMAR_QUICK:-0} == 1 ]]; then
  exit 0
fi

echo "== reliability against hostile clients"
python3 tests/reliability/run.py --binary build/velmar
echo "== fuzzing"
bash scripts/fuzz.sh
echo "== sanitizers"
bash scripts/sanitize.sh
echo "== the Windows program under Wine"
bash scripts/test-win32.sh
