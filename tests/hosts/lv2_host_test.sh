#!/usr/bin/env bash
# Loads the LV2 bundle in real LV2 tools: lv2ls must list it, and jalv must run it on
# JACK with MIDI from a sequencer going in and coming back out of the plug-in.
# Usage (under scripts/with-jack): lv2_host_test.sh BUNDLE_PARENT_DIR
set -euo pipefail
source "$(dirname "$0")/script_support.sh"

uri="https://mivo.org/plugins/vantrel"
export LV2_PATH="$(cd "$1" && pwd)"

lv2ls | grep -Fxq "$uri" || fail "lv2ls does not list $uri"

wait_for_port() {
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -Fxq "$1" && return 0
    sleep 0.1
  done
  fail "port $1 never appeared"
}

# jalv keeps running while its console input stays open.
mkfifo "$work/console"
XDG_DATA_HOME="$work" jalv -x -n vantrel-lv2 "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
pids+=($!)
jalv_pid=$!
exec 3>"$work/console"
wait_for_port vantrel-lv2:out

jack_midi_dump dump >"$work/dump.log" 2>&1 &
pids+=($!)
wait_for_port dump:input
jack_midiseq seq 24000 0 60 8000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for_port seq:out

jack_connect seq:out vantrel-lv2:in
jack_connect vantrel-lv2:out dump:input
jack_connect vantrel-lv2:audio_out_1 system:playback_1

for _ in $(seq 50); do
  grep -qi '90 3c' "$work/dump.log" && break
  sleep 0.1
done
grep -qi '90 3c' "$work/dump.log" || fail "the note-on did not come back out of the plug-in"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died"
grep -q "Plugin Version: 2.2.0" "$work/jalv.log" || fail "the plug-in did not start"
exec 3>&-
echo "lv2 host: listed, instantiated, MIDI passed through"
