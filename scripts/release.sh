#!/usr/bin/env bash
# Builds what a content author ships beside index.html: the static Linux
# launcher and the 32-bit Windows program, each stripped of its symbols, into
# dist/ with their SHA-256 sums in dist/SHA256SUMS (checked with
# `sha256sum -c SHA256SUMS` inside dist/). The builds themselves are made in
# dist/build-linux and dist/build-win32, without the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
((jobs > 8)) && jobs=8

mkdir -p dist
cmake -S . -B dist/build-linux -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF >/dev/null
cmake --build dist/build-linux -j "$jobs" --target velmar >/dev/null
cmake -S . -B dist/build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF >/dev/null
cmake --build dist/build-win32 -j "$jobs" --target velmar >/dev/null

strip -o dist/velmar dist/build-linux/velmar
i686-w64-mingw32-strip -o dist/velmar.exe dist/build-win32/velmar.exe
(cd dist && sha256sum velmar velmar.exe >SHA256SUMS)
ls -l dist/velmar dist/velmar.exe
cat dist/SHA256SUMS
