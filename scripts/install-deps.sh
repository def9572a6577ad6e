#!/usr/bin/env bash
# Installs what building and testing the launcher need beyond a fresh machine
# of this kind (which already has g++, CMake, GoogleTest, curl and Python 3):
# browsers, an X server (Xvfb) and a session bus for the tests that need
# their windows, emscripten and brotli for the web exports' tests, the cross
# compiler that scripts/release.sh builds the Windows program with, and zlib
# for both builds (the system's, and Debian's mingw-w64 one); Wine is
# installed by scripts/test-win32.sh.
# Quick and silent when everything is there; installs only as root.
set -euo pipefail

# Debian package, and the command that shows it is installed.
deps=(
  "cmake:cmake"
  "g++:g++"
  "libgtest-dev:"
  "curl:curl"
  "python3:python3"
  "iproute2:ss"
  "chromium:chromium"
  "firefox-esr:firefox-esr"
  "xvfb:Xvfb"
  "dbus-daemon:dbus-daemon"
  "ffmpeg:ffmpeg"
  "clang:clang++"
  "libclang-rt-14-dev:"
  "emscripten:emcc"
  "brotli:brotli"
  "g++-mingw-w64-i686:i686-w64-mingw32-g++-win32"
  "zlib1g-dev:"
  "libz-mingw-w64-dev:"
)

missing=()
for entry in "${deps[@]}"; do
  pkg=${entry%%:*}
  cmd=${entry#*:}
  if [[ -n $cmd ]] && command -v "$cmd" >/dev/null 2>&1; then
    continue
  fi
  if dpkg -s "$pkg" 2>/dev/null | grep -q '^Status: install ok installed'; then
    continue
  fi
  missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing ${missing[*]}; run this script as root to install them" >&2
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
