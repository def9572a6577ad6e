#!/usr/bin/env bash
# Builds one file to ship per system: the stripped launchers that
# scripts/release.sh builds, each with CONTENT_DIR appended as a ZIP archive,
# into dist/NAME (Linux) and dist/NAME.exe (Windows), with their SHA-256 sums
# in dist/SHA256SUMS. NAME defaults to the content folder's name. Started, a
# bundle serves its archive as the launcher serves a folder.
#
#   bash scripts/bundle.sh CONTENT_DIR [NAME]
#
# Files of types that are compressed already (images, audio, video, web
# fonts, .gz, .br, .zip, ...) are stored as they are, so that media can seek
# and nothing is compressed twice; every other file is deflated, and sent as
# it is stored to browsers, which all take gzip. Names that begin with '.'
# (files and folders) are left out, each with a line. Needs what release.sh
# needs, and Python 3 for its zipfile module.
#
# VELMAR_LAUNCHER and VELMAR_LAUNCHER_EXE name launchers to use instead of
# building them (either alone makes only that bundle); BUNDLE_OUT names
# another output folder than dist.
set -euo pipefail

if (($# < 1 || $# > 2)) || [[ ! -d $1 ]]; then
  echo "usage: bash scripts/bundle.sh CONTENT_DIR [NAME]" >&2
  exit 2
fi
# Paths given are the caller's; the script then works from the checkout.
content=$(cd "$1" && pwd)
name=${2:-$(basename "$content")}
if [[ -n ${BUNDLE_OUT:-} ]]; then
  mkdir -p "$BUNDLE_OUT"
  out=$(cd "$BUNDLE_OUT" && pwd)
fi
linux=${VELMAR_LAUNCHER:+$(realpath "$VELMAR_LAUNCHER")}
windows=${VELMAR_LAUNCHER_EXE:+$(realpath "$VELMAR_LAUNCHER_EXE")}
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=${out:-dist}
mkdir -p "$out"

if [[ -z $linux && -z $windows ]]; then
  bash scripts/release.sh >/dev/null
  linux=dist/velmar
  windows=dist/velmar.exe
fi

made=()
for pair in "$linux:$name" "$windows:$name.exe"; do
  launcher=${pair%%:*}
  target=${pair#*:}
  [[ -n $launcher ]] || continue
  python3 - "$launcher" "$content" "$out/$target" <<'PY'
import os
import sys
import zipfile

launcher, content, target = sys.argv[1:]

# Compressed already: deflating them again gains nothing, and a stored
# entry is a byte range of the bundle that a video can seek in.
STORED = {
    "png", "jpg", "jpeg", "gif", "webp", "avif", "jxl", "heic",
    "mp3", "ogg", "oga", "opus", "m4a", "aac", "flac", "weba",
    "mp4", "m4v", "webm", "ogv", "mov", "mkv",
    "woff", "woff2",
    "gz", "br", "zip", "7z", "xz", "bz2", "zst", "ktx2", "basis",
}

files = []
for folder, subfolders, names in os.walk(content, followlinks=True):
    relative = os.path.relpath(folder, content)
    for sub in sorted(subfolders):
        if sub.startswith("."):
            print(f"bundle: left out {os.path.normpath(os.path.join(relative, sub))}/ (its name begins with .)", file=sys.stderr)
    subfolders[:] = sorted(s for s in subfolders if not s.startswith("."))
    for n in sorted(names):
        path = os.path.normpath(os.path.join(relative, n))
        if n.startswith("."):
            print(f"bundle: left out {path} (its name begins with .)", file=sys.stderr)
            continue
        files.append(path.replace(os.sep, "/"))

# What the launcher would refuse, refused here, where it can be fixed.
seen = {}
for name in files:
    if "\\" in name or any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        sys.exit(f"bundle: {name!r} cannot go into a bundle (a backslash or a control character)")
    folded = name.lower()
    if folded in seen:
        sys.exit(f"bundle: {name} and {seen[folded]} differ only in letter case, which Windows cannot tell apart")
    seen[folded] = name

# In the order the launcher's index keeps (bytes, ASCII letters folded), so
# that it need not sort them at start.
files.sort(key=lambda name: name.encode().lower())

temporary = target + ".part"
with open(launcher, "rb") as source, open(temporary, "wb") as bundle:
    bundle.write(source.read())
try:
    with zipfile.ZipFile(temporary, "a") as archive:
        for name in files:
            path = os.path.join(content, *name.split("/"))
            extension = name.rsplit(".", 1)[-1].lower() if "." in name.rsplit("/", 1)[-1] else ""
            method = zipfile.ZIP_STORED if extension in STORED else zipfile.ZIP_DEFLATED
            archive.write(path, name, compress_type=method, compresslevel=9 if method == zipfile.ZIP_DEFLATED else None)
    os.chmod(temporary, 0o755)
    os.replace(temporary, target)
except BaseException:
    os.unlink(temporary)
    raise
print(f"bundle: {target}: {len(files)} files", file=sys.stderr)
PY
  made+=("$target")
done

(cd "$out" && sha256sum "${made[@]}" >SHA256SUMS)
ls -l "${made[@]/#/$out/}"
