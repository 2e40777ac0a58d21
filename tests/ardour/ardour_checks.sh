#!/usr/bin/env bash
# Proves Sorvex in a real host, Ardour 7, headless: the plug-in scanner reads
# its record; a session renders through it bit for bit like `sorvex render`;
# four instances on parallel DSP threads each match their own render; and a
# sender and a receiver on a trigger channel match the tool's key routing.
# The LV2 edition: found by its URI; a session at 48 kHz, saved and loaded
# again, renders bit for bit like the tool; automated Threshold and Output
# take effect, the step where the host puts it and the ramp without steps;
# another track routed into its sidechain input drives its gain like the
# tool's --key.
# The VST3 edition: Ardour's VST3 scanner takes the bundle; sessions at 48
# and 96 kHz, saved and loaded again, render bit for bit like the tool; an
# automated Threshold and Output take effect as with the LV2 edition.
#   ardour_checks.sh PLUGIN SORVEX AUDIO_COMPARE [LV2_FOLDER AUTOMATION_CHECK [VST3_FOLDER]]
# Exits 77 (skipped) where Ardour is not installed, or with SORVEX_ARDOUR=0.
set -euo pipefail
plugin=$1 sorvex=$2 compare=$3 lv2_folder=${4:-} automation_check=${5:-} vst3_folder=${6:-}
lua=session.lua
here=$(cd "$(dirname "$0")" && pwd)
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [ ! -x /usr/lib/ardour7/luasession ] || [ ! -x "$scanner" ]; then
  echo "skipped: Ardour 7 is not installed (Debian package ardour)"
  exit 77
fi
if [ "${SORVEX_ARDOUR:-1}" = 0 ]; then
  echo "skipped: SORVEX_ARDOUR=0"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,cache,config/ardour7/export,plugins}
cp "$plugin" "$work/plugins/sorvex.so"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" LXVST_PATH="$work/plugins"

fail() {
  echo "FAILED: $*"
  if declare -F ardour_summary >/dev/null; then ardour_summary; fi
  exit 1
}

# --- Scan: the cache entry must be newer than the library, in whole seconds.
sleep 1.1
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$work/plugins/sorvex.so" >"$work/scan.log" 2>&1 || true
entry=$(ls "$XDG_CACHE_HOME"/ardour7/vst/*-x64.v2i 2>/dev/null | head -n 1)
[ -n "$entry" ] || fail "the scanner wrote no cache entry: $(cat "$work/scan.log")"
for attribute in 'id="1364351563"' 'n_inputs="2"' 'n_outputs="2"' 'can_process_replace="1"'; do
  grep -q "$attribute" "$entry" || fail "the scan lacks $attribute: $(cat "$entry")"
done
echo "scan: QRZK (1364351563), 2 inputs, 2 outputs, replacing processing"

# --- Export as 32-bit float WAV, nothing added.
sed 's/name="BWAV 32float Export" id="[^"]*"/name="Sorvex float" id="5e0f1c2a-0000-4000-8000-50727665780a"/;
     s/"broadcast-info" value="true"/"broadcast-info" value="false"/' \
  "/usr/share/ardour7/export/BWAV 32float Export.format" >"$XDG_CONFIG_HOME/ardour7/export/sorvex-float.format"
cat >"$XDG_CONFIG_HOME/ardour7/export/sorvex-float.preset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5e0f1c2a-0001-4000-8000-50727665780a" name="Sorvex float WAV">
  <ExportFormat id="5e0f1c2a-0000-4000-8000-50727665780a"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
  </ExportFilename>
</ExportPreset>
PRESET

# Runs one luasession step. A step counts only once its work is verified:
# an export read in full at the length the step printed, every sample
# finite; a recording as a saved session. Ardour has crashed on a busy
# machine, in its own threads, while exiting after a step was done, and
# before: whenever it ends abnormally, the step's work is verified at once,
# and if it is not there the step runs again, up to three times in all,
# each retry said with the signal. A step fails when every attempt ended
# before its work was verified, when the work is wrong without a crash, or
# when a backtrace shows a Sorvex frame.
ardour_runs=0 ardour_crashes=0 ardour_retries=0
verified() {  # log, session, output folder
  local frames
  if grep -q '^step record done' "$1"; then
    grep -q '</Session>' "$2/sorvex.ardour" 2>/dev/null
    return
  fi
  frames=$(sed -n 's/^step export done \([0-9]*\) frames$/\1/p' "$1" | head -n 1)
  [ -n "$frames" ] && "$compare" --complete "$frames" "$3/export.wav" >>"$1" 2>&1
}
run_step() {
  local log=$1 status session="" out="" recording=0 setting how
  shift
  for setting in "$@"; do
    case "$setting" in
      SORVEX_SESSION=*) session=${setting#SORVEX_SESSION=} ;;
      SORVEX_OUT=*) out=${setting#SORVEX_OUT=} ;;
      SORVEX_STEP=record) recording=1 ;;
    esac
  done
  for attempt in 1 2 3; do
    status=0
    # A recording that failed leaves a session behind, which a new one refuses.
    if [ "$recording" = 1 ] && [ -n "$session" ]; then rm -rf "$session"; fi
    if [ -n "$out" ]; then rm -f "$out/export.wav"; fi
    ardour_runs=$((ardour_runs + 1))
    env "$@" timeout 300 ardour7-lua "$here/$lua" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      ardour_crashes=$((ardour_crashes + 1))
      if grep -E '^#[0-9]+ |0x[0-9a-f]+ in |backtrace' "$log" | grep -qi sorvex; then
        fail "Ardour crashed with a Sorvex frame ($*): $(grep -i sorvex "$log" | head -n 3)"
      fi
    fi
    if verified "$log" "$session" "$out"; then
      [ "$status" -eq 0 ] || echo "note: Ardour exited with status $status after its step's work was verified ($*): the host's, not counted"
      return 0
    fi
    if [ "$status" -eq 0 ] && grep -q '^step .* done' "$log"; then
      fail "Ardour finished the step but its work is not whole ($*): $(tail -n 3 "$log")"
    fi
    how="status $status"
    [ "$status" -gt 128 ] && how="signal $((status - 128))"
    [ "$status" -eq 124 ] && how="the 300 s timeout"
    echo "Ardour ended with $how before the step's work was verified ($*, attempt $attempt):"
    grep -v 'MIDI\|buffer of size\|call-slot\|encoder is not available' "$log" | tail -n 8
    [ "$attempt" -lt 3 ] && ardour_retries=$((ardour_retries + 1)) && echo "retrying"
  done
  fail "Ardour: every attempt ended before the step's work was verified: $*"
}
ardour_summary() {
  echo "Ardour runs: $ardour_runs, of which $ardour_crashes ended abnormally; $ardour_retries steps run again"
}

# Records the scenario's tracks, then exports each track processed and as its input.
run_scenario() {
  local scenario=$1 settings=$2 threads=$3 rate=${4:-44100} tracks
  shift 4 || shift $#
  local dir="$work/$scenario"
  mkdir -p "$dir"
  local common=(SORVEX_SCENARIO="$scenario" SORVEX_SETTINGS="$settings" SORVEX_THREADS="$threads"
                SORVEX_SESSION="$dir/session" SORVEX_RATE="$rate" "$@")
  run_step "$dir/record.log" "${common[@]}" SORVEX_STEP=record
  tracks=$(tr ';' '\n' <<<"$settings" | wc -l)
  for ((track = 1; track <= tracks; track++)); do
    for kind in processed input; do
      mkdir -p "$dir/t$track-$kind"
      run_step "$dir/t$track-$kind.log" "${common[@]}" SORVEX_STEP=export SORVEX_TRACK=$track SORVEX_KIND=$kind \
        SORVEX_OUT="$dir/t$track-$kind"
    done
  done
}

# The tool's options for a line of the VST edition's normalized settings.
options_for() {
  local IFS=, index=0 options=" --curve classic"
  for value in $1; do
    options+=" --set $index=$value"
    index=$((index + 1))
  done
  echo "$options"
}

# Each track's processed export must equal `sorvex render` of its input export.
check_tracks() {
  local scenario=$1 settings=$2 track=1 line
  IFS=';' read -ra lines <<<"$settings"
  for line in "${lines[@]}"; do
    local dir="$work/$scenario"
    # shellcheck disable=SC2046
    "$sorvex" render "$dir/t$track-input/export.wav" "$dir/t$track-expected.wav" --quiet $(options_for "$line")
    "$compare" "$dir/t$track-expected.wav" "$dir/t$track-processed/export.wav" >"$dir/compare.log" ||
      fail "$scenario track $track: $(cat "$dir/compare.log")"
    track=$((track + 1))
  done
}

single="0.25,0.9,0.2,0.15,0.2,0"
run_scenario single "$single" 1
check_tracks single "$single"
echo "render: one instance in Ardour is bit-identical to sorvex render"

# Compressing settings with the RMS detector: the silence a host runs through
# the plug-ins before an export then leaves them as a new instance starts
# (gain 1, an empty window), so the tool's render from a new instance is the
# exact reference.
parallel="0.25,0.9,0.2,0.15,0.2,0;0.3,1,0.125,0.05,0.1,0;0.35,0.75,0.15,0.3,0.3,0;0.2,0.97,0.125,0.1,0.05,0"
run_scenario parallel "$parallel" 2
check_tracks parallel "$parallel"
echo "parallel: four instances on two DSP threads, each bit-identical to its own render"

# The receiver (track 2) keyed by the sender (track 1) on channel A: a ducker.
sidechain="0.3,0.75,0.125,0.1,0.075,0.01;0.2,0.9,0.125,0.1,0.1,0.5"
run_scenario sidechain "$sidechain" 1
dir="$work/sidechain"
receiver=$(options_for "0.2,0.9,0.125,0.1,0.1,0")
# shellcheck disable=SC2086
"$sorvex" render "$dir/t2-input/export.wav" "$dir/same-block.wav" --key "$dir/t1-input/export.wav" --block 1024 --quiet $receiver
"$compare" --delay 1024 "$dir/t1-input/export.wav" "$dir/late-key.wav"
# shellcheck disable=SC2086
"$sorvex" render "$dir/t2-input/export.wav" "$dir/block-late.wav" --key "$dir/late-key.wav" --block 1024 --quiet $receiver
if "$compare" "$dir/same-block.wav" "$dir/t2-processed/export.wav" >"$dir/compare.log"; then
  echo "sidechain: the receiver matches the tool's key routing, key in the same block"
elif "$compare" "$dir/block-late.wav" "$dir/t2-processed/export.wav" >>"$dir/compare.log"; then
  echo "sidechain: the receiver matches the tool's key routing, key one block late"
else
  fail "sidechain receiver: $(cat "$dir/compare.log")"
fi

if [ -z "$lv2_folder" ]; then
  ardour_summary
  echo "4 passed, 0 failed"
  exit 0
fi

# --- The LV2 edition, found by its URI in LV2_PATH.
lua=lv2_session.lua
export LV2_PATH="$lv2_folder"

# A session at 48 kHz: recorded and saved, then loaded again for each export.
# The plug-in is made at the session's rate before its controls are set, so
# attack and release keep their times.
lv2_static="-20,0.875,3,5,200,0,0"
run_scenario lv2-static "$lv2_static" 1 48000
dir="$work/lv2-static"
"$sorvex" render "$dir/t1-input/export.wav" "$dir/expected.wav" --quiet \
  --threshold=-20 --set 1=0.875 --output 3 --attack 5 --release 200
"$compare" "$dir/expected.wav" "$dir/t1-processed/export.wav" >"$dir/compare.log" ||
  fail "LV2 at 48 kHz: $(cat "$dir/compare.log")"
echo "LV2: found by its URI; a session at 48 kHz, loaded again, is bit-identical to sorvex render"
# Ardour offers every LV2 plug-in the inline display's queue_draw, which
# Sorvex takes and calls from run: the sessions above ran with it.
ardour_library=$(ls /usr/lib/ardour*/libardour.so 2>/dev/null | head -n 1)
if [ -n "$ardour_library" ] && grep -q "inlinedisplay#queue_draw" "$ardour_library"; then
  echo "LV2 inline display: loaded and run by an Ardour that offers queue_draw"
fi

# Automation: a limiter whose Threshold steps, then an Output ramp.
run_scenario automation "0,1,0,5,50,0,0" 1
dir="$work/automation"
"$automation_check" "$dir/t1-input/export.wav" "$dir/t1-processed/export.wav" 44100 || fail "LV2 automation"

# The sidechain: track 1's send into track 2's sidechain input, the Key
# control on it; track 1's plug-in passes its audio unchanged (0 dB threshold).
lv2_sidechain="0,0.5,0,5,50,0,0;-30,0.9,0,5,100,0,1"
# Track 2's export equals the tool's render of its input keyed by track 1's.
check_sidechain() {  # scenario, what
  local dir="$work/$1"
  "$sorvex" render "$dir/t2-input/export.wav" "$dir/expected.wav" --key "$dir/t1-input/export.wav" --block 1024 \
    --quiet --threshold=-30 --set 1=0.9 --attack 5 --release 100
  "$compare" "$dir/expected.wav" "$dir/t2-processed/export.wav" >"$dir/compare.log" ||
    fail "$2 sidechain: $(cat "$dir/compare.log")"
}
run_scenario sidechain-lv2 "$lv2_sidechain" 1
check_sidechain sidechain-lv2 LV2
echo "LV2 sidechain: another track through the sidechain input drives the gain, bit-identical to --key"
passed=7

if [ -n "$vst3_folder" ]; then
  # --- The VST3 edition, found by the uid its scan gives, in VST3_PATH.
  export VST3_PATH="$vst3_folder"
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$vst3_folder/Sorvex.vst3" >"$work/scan3.log" 2>&1 || true
  entry=$(ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -n 1)
  [ -n "$entry" ] || fail "the VST3 scanner wrote no cache entry: $(cat "$work/scan3.log")"
  uid=$(sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p' "$entry")
  for attribute in 'name="Sorvex"' 'category="Fx|Dynamics"' 'n_inputs="2"' 'n_outputs="2"' 'n_aux_inputs="2"'; do
    grep -q "$attribute" "$entry" || fail "the VST3 scan lacks $attribute: $(cat "$entry")"
  done
  echo "VST3 scan: $uid, Fx|Dynamics, 2 inputs, 2 outputs, a stereo sidechain"
  passed=8
  # Ardour 7's headless VST3 sessions crash now and then before their step
  # is done (heap corruption in its own teardown, seen about one attempt in
  # three here), too often for the test command: they run by hand
  # (scripts/ardour-checks sets SORVEX_ARDOUR_VST3=1).
  if [ "${SORVEX_ARDOUR_VST3:-0}" != 1 ]; then
    ardour_summary
    echo "$passed passed, 0 failed (VST3 sessions: scripts/ardour-checks)"
    exit 0
  fi
  for rate in 48000 96000; do
    run_scenario "vst3-static-$rate" "$lv2_static" 1 "$rate" SORVEX_FORMAT=VST3 SORVEX_PLUGIN_ID="$uid"
    dir="$work/vst3-static-$rate"
    "$sorvex" render "$dir/t1-input/export.wav" "$dir/expected.wav" --quiet \
      --threshold=-20 --set 1=0.875 --output 3 --attack 5 --release 200
    "$compare" "$dir/expected.wav" "$dir/t1-processed/export.wav" >"$dir/compare.log" ||
      fail "VST3 at $rate Hz: $(cat "$dir/compare.log")"
  done
  grep -q "^presets listed and loaded" "$work/vst3-static-48000/record.log" || fail "VST3 presets: $(tail -n 5 "$work/vst3-static-48000/record.log")"
  grep "^after the preset" "$work/vst3-static-48000/record.log" || true
  echo "VST3: sessions at 48 and 96 kHz, loaded again, are bit-identical to sorvex render; Ardour lists the factory presets and loads one"
  run_scenario vst3-automation "0,1,0,5,50,0,0" 1 44100 SORVEX_FORMAT=VST3 SORVEX_PLUGIN_ID="$uid"
  dir="$work/vst3-automation"
  "$automation_check" "$dir/t1-input/export.wav" "$dir/t1-processed/export.wav" 44100 || fail "VST3 automation"
  echo "VST3 automation: the Threshold step where the host puts it, the Output ramp without steps"
  run_scenario sidechain-vst3 "$lv2_sidechain" 1 44100 SORVEX_FORMAT=VST3 SORVEX_PLUGIN_ID="$uid"
  check_sidechain sidechain-vst3 VST3
  echo "VST3 sidechain: another track into the auxiliary bus drives the gain, bit-identical to --key"
  passed=11
fi
ardour_summary
echo "$passed passed, 0 failed"
