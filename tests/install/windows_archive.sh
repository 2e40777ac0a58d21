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
echo "$(basename "$archive") holds the README's files"
