#!/usr/bin/env bash
# lv2apply renders through the bundle bit-identical to `sorvex render` with the
# same settings; with the sidechain (a four-channel file: input, then key)
# bit-identical to `sorvex render --key`.
#   lv2apply_compare.sh LV2_FOLDER SORVEX AUDIO_COMPARE
set -euo pipefail
export LV2_PATH="$1"
sorvex="$2"
compare="$3"
command -v lv2apply >/dev/null && command -v sox >/dev/null || { echo "lv2apply or sox is not installed"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
uri=urn:sorvex:dynamics

"$sorvex" demo "$work" --quiet
sox "$work/demo-in.wav" "$work/in.wav" trim 0 2
sox "$work/demo-in.wav" "$work/key.wav" trim 4 2 gain 6

check() {
  if "$compare" "$1" "$2"; then echo "same: $3"; else echo "DIFFERENT: $3"; exit 1; fi
}

# Settings whose values lv2apply's controls carry exactly: compression,
# expansion, peak detection, a gate.
while read -r name controls options; do
  controls="${controls//&/ }"
  sox -M "$work/in.wav" "$work/in.wav" "$work/four.wav"
  # shellcheck disable=SC2086
  lv2apply -i "$work/four.wav" -o "$work/lv2.wav" $controls "$uri"
  # shellcheck disable=SC2086
  "$sorvex" render "$work/in.wav" "$work/tool.wav" $options --quiet --overwrite
  check "$work/tool.wav" "$work/lv2.wav" "$name"
done <<'CASES'
compress -c&threshold&-20&-c&ratio&0.875&-c&attack&5&-c&release&200&-c&output&3 --threshold=-20 --ratio=4 --attack=5 --release=200 --output=3
expand -c&threshold&-30&-c&ratio&0.25&-c&attack&2&-c&release&80 --threshold=-30 --expand=2 --attack=2 --release=80
peak-limit -c&threshold&-12&-c&ratio&1&-c&attack&0&-c&release&50 --threshold=-12 --limit --attack=0 --release=50
gate -c&threshold&-40&-c&ratio&0&-c&release&3000 --threshold=-40 --gate --release=3000
CASES

# The sidechain: the key in channels 3 and 4, selected by the Key control.
# The key for the tool comes out of the four-channel file, so that both read
# the same samples.
sox -M "$work/in.wav" "$work/key.wav" "$work/four.wav"
sox -D "$work/four.wav" "$work/key-channels.wav" remix 3 4
lv2apply -i "$work/four.wav" -o "$work/lv2.wav" -c threshold -30 -c ratio 0.9 -c key 1 "$uri"
"$sorvex" render "$work/in.wav" "$work/tool.wav" --key "$work/key-channels.wav" --threshold -30 --ratio 5 --quiet --overwrite
check "$work/tool.wav" "$work/lv2.wav" "sidechain"
