#!/usr/bin/env bash
# Builds the 32-bit Windows program with mingw-w64 and runs its tests under
# Wine: the Win32 backend's unit tests and the end-to-end tests of
# velmar.exe, each run in a fresh Wine session (build-win32/wineprefix), the
# registry views of 64-bit Windows in a 64-bit session of their own
# (build-win32/wineprefix64, wine64), and the check of its import table
# against what Windows XP has (objdump).
# As root it first installs what it needs (quick when all is there).
# Usage: scripts/test-win32.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

have_all() {
  command -v wine >/dev/null 2>&1 && command -v wineboot >/dev/null 2>&1 &&
    command -v i686-w64-mingw32-g++-win32 >/dev/null 2>&1 && command -v i686-w64-mingw32-windres >/dev/null 2>&1 &&
    command -v i686-w64-mingw32-objdump >/dev/null 2>&1 &&
    command -v cmake >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1 &&
    [[ -f /usr/src/googletest/CMakeLists.txt ]] && [[ -f /usr/i686-w64-mingw32/lib/libz.a ]] &&
    dpkg -s wine32:i386 2>/dev/null | grep -q '^Status: install ok installed' &&
    dpkg -s wine64 2>/dev/null | grep -q '^Status: install ok installed'
}

if ! have_all; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "test-win32: wine, wine32:i386, wine64, g++-mingw-w64-i686, libz-mingw-w64-dev or googletest missing; run as root to install" >&2
    exit 1
  fi
  echo "test-win32: installing wine, wine32, wine64, g++-mingw-w64-i686 and libz-mingw-w64-dev"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends wine wine32:i386 wine64 g++-mingw-w64-i686 libz-mingw-w64-dev \
    googletest cmake python3
fi

# CMake keeps the compilers a build folder was first made with, and its
# objects would not all be rebuilt: one made with the POSIX-threads compilers
# of earlier versions is made afresh.
if [[ -f build-win32/CMakeCache.txt ]] && grep -q 'i686-w64-mingw32-[a-z+-]*-posix' build-win32/CMakeCache.txt; then
  rm -rf build-win32
fi
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win32 -j "$(nproc)"
# The tests share one Wine session and its desktop, so they run one by one.
ctest --test-dir build-win32 --output-on-failure "$@"
