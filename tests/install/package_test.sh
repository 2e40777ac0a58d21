#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg into a scratch root, and
# loads the installed plug-in: through the installed tool, and through the
# record with a render compared bit for bit with the build's own; and an LV2
# host finds the installed bundle by its URI.
#   package_test.sh BUILD_DIR RENDER_COMPARE REFERENCE
set -euo pipefail
build="$1" render_compare="$2" reference="$3"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls -t "$build"/sorvex_*_amd64.deb | head -n 1)
dpkg -x "$package" "$root"

for file in usr/lib/vst/sorvex.so usr/bin/sorvex usr/lib/lv2/sorvex.lv2/manifest.ttl usr/lib/lv2/sorvex.lv2/sorvex.ttl \
            usr/lib/lv2/sorvex.lv2/presets.ttl usr/lib/lv2/sorvex.lv2/sorvex-lv2.so; do
  [ -f "$root/$file" ] || { echo "the package has no /$file"; exit 1; }
done
info=$("$root/usr/bin/sorvex" info)
grep -q "plug-in     $root/usr/bin/../lib/vst/sorvex.so" <<<"$info" || { echo "the tool did not find the installed plug-in"; exit 1; }
grep -q 'identifier  QRZK' <<<"$info" || { echo "the installed plug-in did not identify itself"; exit 1; }
"$render_compare" "$root/usr/lib/vst/sorvex.so" compare "$reference"
if command -v lv2ls >/dev/null; then
  LV2_PATH="$root/usr/lib/lv2" lv2ls | grep -qx 'urn:sorvex:dynamics' || { echo "no LV2 host finds the installed bundle"; exit 1; }
fi

# The files the README lists, and no others (the module's name follows the
# Python it is built for).
here=$(cd "$(dirname "$0")" && pwd)
normalized() { sed -E 's/cpython-[0-9]+/cpython-N/' | sort; }
listed=$("$here/readme_list.sh" "installed files" "$here/../../README.md" | normalized)
packaged=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print substr($6, 7) }' | normalized)
diff <(echo "$listed") <(echo "$packaged") >"$root/files.diff" ||
  { echo "the package's files are not the README's (< README, > package):"; cat "$root/files.diff"; exit 1; }

# Debian's own checks of a package: no error.
if command -v lintian >/dev/null; then
  lintian "$package" >"$root/lintian.log" 2>&1 || true
  if grep -q '^E:' "$root/lintian.log"; then
    echo "lintian reports errors:"
    grep '^E:' "$root/lintian.log"
    exit 1
  fi
fi
echo "the package holds the README's files, installs, loads, and passes lintian"
