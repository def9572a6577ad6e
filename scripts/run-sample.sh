#!/usr/bin/env bash
# Builds the Release launcher, puts it next to the sample site and starts it
# there; arguments are passed on (e.g. docs/intro.html to open that page).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velmar
cp build/velmar sample/velmar
exec sample/velmar "$@"
