#!/usr/bin/env bash
# Builds as scripts/demo does, in a build folder of its own from the source
# tree (nothing else built first, no test framework found), then checks that every binary the LV2
# manifest names is in the bundle, that the VST3 bundle and the CLAP file
# are there, and that cpack makes the package from that build alone.
#   demo_build_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

# As on a machine with only what scripts/setup product installs: no test
# framework, no benchmark library.
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
# The demo's own build command, from scripts/demo.
target=$(sed -n 's/^cmake --build --preset default --target \([a-z_ ]*\).*/\1/p' "$source/scripts/demo")
[ -n "$target" ] || { echo "scripts/demo builds no target this test knows"; exit 1; }
cmake --build "$build" --target $target >/dev/null

bundle="$build/lv2/sorvex.lv2"
binaries=$(sed -n 's/.*:binary <\([^>]*\)>.*/\1/p' "$bundle/manifest.ttl")
[ "$(wc -w <<<"$binaries")" -ge 2 ] || { echo "the manifest names no editor: $binaries"; exit 1; }
for binary in $binaries; do
  [ -f "$bundle/$binary" ] || { echo "the LV2 manifest names $binary, which the demo's build did not make"; exit 1; }
done
for file in sorvex.so sorvex lv2/sorvex.lv2/sorvex.ttl lv2/sorvex.lv2/presets.ttl clap/Sorvex.clap sorvex.1.gz sorvex.bash; do
  [ -e "$build/$file" ] || { echo "the demo's build has no $file"; exit 1; }
done
ls "$build"/vst3/Sorvex.vst3/Contents/*/Sorvex.so >/dev/null || { echo "the demo's build has no VST3 binary"; exit 1; }
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { echo "cpack failed after the demo's build:"; tail -n 20 "$build/cpack.log"; exit 1; }
echo "the demo's build is whole; cpack made $(basename "$(ls "$build"/sorvex_*.deb)")"
