#!/usr/bin/env bash
# sorvex analyze against a second tool, ffmpeg's ebur128 filter, on real
# material: the demo, its compressed render and a quieter copy in a row (32 s
# with loud and soft passages, and overs above full scale). Integrated
# loudness agrees to the tenth ffmpeg prints; the loudness range within
# 0.5 LU (the tools step their 3 s short-term windows differently), the true
# peak within 0.3 dB (their oversampling filters differ, as the standard
# allows). Then loudness normalisation as ffmpeg measures its file: a
# reachable target met within 0.1 LU; an unreachable one stopped at the
# true-peak ceiling (within 0.4 dB: ffmpeg's meter reads up to 0.3 dB higher
# here), with a warning that says so. Last, a true-peak limiter at -1 dBTP
# on the material raised 6 dB: at or below its ceiling by both meters.
#   loudness_vs_ffmpeg.sh SORVEX
set -euo pipefail
sorvex=$1
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$sorvex" demo "$work" --quiet
"$sorvex" render "$work/demo-in.wav" "$work/quiet.wav" --ratio 1 --output -10 --quiet
ffmpeg -v error -i "$work/demo-in.wav" -i "$work/demo-out.wav" -i "$work/quiet.wav" -i "$work/demo-in.wav" \
  -filter_complex "[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1" "$work/material.wav"

theirs=$(ffmpeg -nostats -hide_banner -i "$work/material.wav" -af ebur128=peak=true -f null - 2>&1)
ours=$("$sorvex" analyze --json "$work/material.wav")
pick() { sed -n "s/.*\"$1\":\([-0-9.]*\).*/\1/p" <<<"$ours"; }
summary() { awk -v key="$1" '$1 == key { value = $2 } END { print value }' <<<"$theirs"; }

status=0
check() {  # name ours theirs tolerance unit
  if awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= t) }'; then
    echo "$1: sorvex $2 $5, ffmpeg $3 $5"
  else
    echo "$1 differs: sorvex '$2' $5, ffmpeg '$3' $5 (tolerance $4)"
    status=1
  fi
}
check "integrated loudness" "$(pick integrated_lufs)" "$(summary I:)" 0.051 LUFS
check "true peak" "$(pick true_peak_dbtp)" "$(summary Peak:)" 0.3 dBTP
check "loudness range" "$(pick loudness_range_lu)" "$(summary LRA:)" 0.5 LU

"$sorvex" render "$work/material.wav" "$work/normalised.wav" --ratio 3 --threshold -24 --loudness -30 --quiet
theirs=$(ffmpeg -nostats -hide_banner -i "$work/normalised.wav" -af ebur128=peak=true -f null - 2>&1)
check "normalised to -30 LUFS" -30 "$(summary I:)" 0.1 LUFS
"$sorvex" render "$work/material.wav" "$work/ceiling.wav" --loudness -6 --true-peak -2 --quiet 2>"$work/warning.txt"
theirs=$(ffmpeg -nostats -hide_banner -i "$work/ceiling.wav" -af ebur128=peak=true -f null - 2>&1)
check "true peak at the -2 dBTP ceiling" -2 "$(summary Peak:)" 0.4 dBTP
grep -q "not -6.0: the true-peak ceiling of -2.0 dBTP allows no more gain" "$work/warning.txt" ||
  { echo "no warning of the loudness reached: $(cat "$work/warning.txt")"; status=1; }

"$sorvex" render "$work/material.wav" "$work/loud.wav" --ratio 1 --output 6 --quiet
"$sorvex" render "$work/loud.wav" "$work/limited.wav" --limit --threshold -1 --lookahead 1 --detector true-peak --quiet
theirs=$(ffmpeg -nostats -hide_banner -i "$work/limited.wav" -af ebur128=peak=true -f null - 2>&1)
ours=$("$sorvex" analyze --json "$work/limited.wav")
at_most() {  # name value ceiling
  if awk -v a="$2" -v b="$3" 'BEGIN { exit !(a != "" && a <= b) }'; then
    echo "$1: $2 dBTP"
  else
    echo "$1 above the ceiling: '$2' dBTP"
    status=1
  fi
}
at_most "limited to -1 dBTP, by ffmpeg" "$(summary Peak:)" -1.0
at_most "limited to -1 dBTP, by sorvex analyze" "$(pick true_peak_dbtp)" -1.0
exit $status
