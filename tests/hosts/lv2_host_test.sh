#!/usr/bin/env bash
# Loads the LV2 bundle in real LV2 tools: lv2ls must list it, and jalv must run it on
# JACK with MIDI from a sequencer going in and coming back out of the plug-in. jalv hands
# the plug-in a saved state (a sample already in its cache), which it plays, then loads
# presets from its console whose Gain silences it and brings it back.
# Usage (under scripts/with-jack): lv2_host_test.sh BUNDLE_PARENT_DIR
set -euo pipefail
source "$(dirname "$0")/script_support.sh"

here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
uri="https://mivo.org/plugins/vantrel"
export LV2_PATH="$(cd "$1" && pwd)"

# Each step is named as it starts, and every JACK tool is bounded, so that a test that
# stops somewhere says where.
step() { echo "lv2 host: $*"; }
step "listing"
lv2ls | grep -Fxq "$uri" || fail "lv2ls does not list $uri"

wait_for_port() {
  for _ in $(seq 100); do
    timeout 10 jack_lsp 2>/dev/null | grep -Fxq "$1" && return 0
    sleep 0.1
  done
  fail "port $1 never appeared"
}

# JUCE's LV2 parameters are LV2 properties (patch:Set), not control ports: jalv 1.6's -c
# start values and its console's set and controls reach ports only, so jalv passes the
# plug-in's parameters through its states. Both name a sample already in the plug-in's
# cache, so no service is needed; one preset also holds Gain at -60 dB (silent), another
# at 0 dB: the sample stays loaded and only the gain follows the presets.
mkdir -p "$work/data/Vantrel/audio"
"$python" "$here/host_audio.py" sample "$work/data/Vantrel/audio/jalv-sine"
"$python" "$here/host_audio.py" lv2-state "$work/state" jalv-sine 7
silent_preset="urn:vantrel:test:silent"
"$python" "$here/host_audio.py" lv2-state "$work/presets/silent.lv2" jalv-sine 7 -60 "$silent_preset"
audible_preset="urn:vantrel:test:audible"
"$python" "$here/host_audio.py" lv2-state "$work/presets/audible.lv2" jalv-sine 7 0 "$audible_preset"
export LV2_PATH="$LV2_PATH:$work/presets"

# jalv keeps running while its console input stays open. Opened for reading and writing
# here first, the pipe never waits for its other end.
step "starting jalv"
mkfifo "$work/console"
exec 3<>"$work/console"
XDG_DATA_HOME="$work/data" jalv -x -n vantrel-lv2 -l "$work/state" "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
pids+=($!)
jalv_pid=$!
wait_for_port vantrel-lv2:out

jack_midi_dump dump >"$work/dump.log" 2>&1 &
pids+=($!)
wait_for_port dump:input
# A note nearly a second long, once a second.
jack_midiseq seq 48000 0 60 44000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for_port seq:out

step "connecting"
for pair in "seq:out vantrel-lv2:in" "vantrel-lv2:out dump:input" "vantrel-lv2:audio_out_1 system:playback_1"; do
  # shellcheck disable=SC2086 # two port names
  timeout 10 jack_connect $pair || fail "jack_connect $pair failed"
done

for _ in $(seq 50); do
  grep -qi '90 3c' "$work/dump.log" && break
  sleep 0.1
done
grep -qi '90 3c' "$work/dump.log" || fail "the note-on did not come back out of the plug-in"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died"
grep -q "Plugin Version: 2.2.0" "$work/jalv.log" || fail "the plug-in did not start"
grep -q "Cache HIT: sample jalv-sine" "$work/jalv.log" || fail "the saved state did not load the cached sample"

# The plug-in's gain ramp is 20 ms; a preset's state is taken on the next blocks.
load_preset() {
  echo "preset $1" >&3
  sleep 0.5
}
record() {
  step "recording $1"
  timeout 20 jack_rec -f "$work/$1.wav" -d 1 vantrel-lv2:audio_out_1 vantrel-lv2:audio_out_2 >"$work/rec.log" 2>&1 \
    || fail "jack_rec could not record the plug-in"
}
record audible
# jalv 1.6 knows a preset only once "presets" has loaded them.
echo presets >&3
load_preset "$silent_preset"
record silent
load_preset "$audible_preset"
record audible_again
for audible in audible audible_again; do
  "$python" "$here/host_audio.py" louder "$work/silent.wav" "$work/$audible.wav" \
    || fail "the plug-in's level does not follow the Gain of the presets jalv loaded"
done
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died"
exec 3>&-
echo "lv2 host: listed, instantiated, MIDI passed through, state played, preset Gain taken"
