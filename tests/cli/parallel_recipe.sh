#!/usr/bin/env bash
# The README's recipe for spreading a batch over machines with GNU parallel,
# run here with this machine as the only one (--sshlogin :): every output
# equals the render of its input alone.
#   parallel_recipe.sh SORVEX
set -euo pipefail
sorvex=$1
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs: the demo at four levels.
"$sorvex" demo material --quiet
mkdir in
for gain in 0 -4 -8 -12; do
  "$sorvex" render material/demo-in.wav "in/take$gain.wav" --ratio 1 --output "$gain" --quiet
done

# The recipe (README, "Many machines"), with ':' for the list of machines.
parallel --will-cite --sshlogin : --jobs 2 --trc out/{/.}.flac \
  "mkdir -p out && $sorvex render {} out/{/.}.flac --threshold -24 --ratio 4:1 --quiet" ::: in/*.wav 2>/dev/null

mkdir alone
count=0
for input in in/*.wav; do
  name=$(basename "$input" .wav)
  "$sorvex" render "$input" "alone/$name.flac" --threshold -24 --ratio 4:1 --quiet
  cmp "alone/$name.flac" "out/$name.flac" || { echo "out/$name.flac differs from its render alone"; exit 1; }
  count=$((count + 1))
done
[ "$count" -eq 4 ] || { echo "expected 4 outputs, found $count"; exit 1; }
echo "GNU parallel over --sshlogin ':': $count outputs, each equal to its render alone"
