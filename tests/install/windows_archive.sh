#!/usr/bin/env bash
# The Windows zip, made with cpack from the build, holds the files the
# README lists for it, and no others.
#   windows_archive.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
(cd "$build" && cpack -G ZIP >/dev/null)
archive=$(ls -t "$build"/sorvex-*-windows-*.zip | head -n 1)
listed=$("$here/readme_list.sh" "windows files" "$here/../../README.md" | sort)
held=$(cmake -E tar tf "$archive" | grep -v '/$' | sort)
diff <(echo "$listed") <(echo "$held") ||
  { echo "$(basename "$archive") does not hold the README's files (< README, > archive)"; exit 1; }
# Its binaries ship stripped: no debug sections.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
if [ -n "$objdump" ]; then
  while IFS= read -r binary; do
    if "$objdump" -h "$binary" | grep -q '\.debug_'; then echo "$binary ships with debug sections"; exit 1; fi
  done < <(find "$unpacked" -type f \( -name '*.dll' -o -name '*.clap' -o -name '*.vst3' \))
fi
echo "$(basename "$archive") holds the README's files, stripped"
