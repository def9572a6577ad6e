#!/usr/bin/env python3
"""Makes and ends the Wine session the Windows tests run in.

start: a fresh WINEPREFIX (the one the environment names), with the null
graphics driver, so that windows and message boxes exist without a display.
stop: waits for the session's programs to end, ends its server if they do
not, and removes the prefix.
"""
import os
import shutil
import subprocess
import sys


def wineserver(*args, timeout=None):
    return subprocess.run(["wineserver", *args], timeout=timeout, check=False)


def start(prefix):
    if os.path.isdir(prefix):
        stop(prefix)
    subprocess.run(["wineboot", "-i"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"],
                   check=True, stdout=subprocess.DEVNULL)
    # The desktop started during the boot did not know the driver yet; the
    # first program of the tests starts it again.
    wineserver("-w", timeout=120)


def stop(prefix):
    try:
        wineserver("-w", timeout=30)
    except subprocess.TimeoutExpired:
        # Only this session's server and programs, all started by the tests.
        wineserver("-k")
        wineserver("-w", timeout=30)
    shutil.rmtree(prefix, ignore_errors=True)


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or len(sys.argv) != 2 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: WINEPREFIX=... wine_session.py start|stop")
    (start if sys.argv[1] == "start" else stop)(prefix)


if __name__ == "__main__":
    main()
