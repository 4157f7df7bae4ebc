#!/usr/bin/env bash
# Runs the plug-in in a real DAW session: headless Ardour (its Lua tool, dummy audio backend,
# no JACK, no display) in a private home. The plug-in loads on a MIDI track, every host
# parameter is automatable by name, a saved state hands it a sample already in its cache, a
# Gain lane that drops to -60 dB two beats in shows in the exported audio, and a saved
# session brings back changed parameters and the lane. A loop sliced by its transients, and
# one sliced at manual markers, each play their slices from where they are cut, and the same
# after the session is saved and reopened.
# Usage: ardour_test.sh lv2|vst3 BUNDLE (the LV2 folder holding Vantrel.lv2, or Vantrel.vst3)
set -euo pipefail
source "$(dirname "$0")/script_support.sh"

here="$(cd "$(dirname "$0")" && pwd)"
format="$1"
bundle="$(cd "$2" && pwd)"
audio_id="ardour-test-sine"
loop_id="ardour-test-loop"

# Only a machine without Ardour skips (scripts/install-deps installs it).
command -v ardour7-lua >/dev/null || { echo "SKIP: ardour7-lua is not installed"; exit 77; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME/Vantrel/audio"
# Ardour's own plug-ins are not wanted: only ours is on the search path.
export LV2_PATH="$work/no-lv2" VST3_PATH="$work/no-vst3"
case "$format" in
  lv2)
    export LV2_PATH="$bundle"
    plugin_id="https://mivo.org/plugins/vantrel"
    ;;
  vst3)
    # The Lua tool only reads Ardour's plug-in cache, which the scanner writes.
    export VST3_PATH="$(dirname "$bundle")"
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$bundle" >"$work/scan.log" 2>&1 \
      || fail "Ardour's VST3 scanner rejected $bundle"
    plugin_id="$(sed -n 's/.*<VST3Info uid="\([0-9A-F]\{32\}\)".*/\1/p' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i)"
    [ -n "$plugin_id" ] || fail "the scanner cached no VST3 class id"
    ;;
  *)
    echo "usage: ardour_test.sh lv2|vst3 BUNDLE"
    exit 2
    ;;
esac

# Ardour 7.3 corrupts its own heap in an export; it shows when Ardour frees the export's
# objects, at the end of the export (ExportGraphBuilder::reset) or when the session
# closes (~ExportProfileManager, or the Lua collector freeing the script's export object
# from Session::destroy, where the stripped frames between them name nothing), and aborts
# about one run in ten with no plug-in in the session at all. So each step runs under gdb, in its own process group, and one that
# crashes in Ardour's export code, with none of ours on the stack, is run again, up to
# five times in all, from the session as it was before the step. Any other crash (its
# backtrace is printed), any other failure, or a fifth crash fails the test.
ardour_env=(env LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7
  ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 VAMP_PATH=/usr/lib/ardour7/vamp)
# The crashing thread's backtrace (gdb's bt after "received signal") runs through
# Ardour's export code, or through its collection of an exported session's Lua objects
# as the session closes, and through none of ours.
crashed_in_ardours_export() {
  local frames
  frames="$(sed -n '/received signal/,$p' "$1" | grep '^#' || true)"
  ! grep -qi 'vantrel' <<<"$frames" || return 1
  grep -q 'ARDOUR::Export' <<<"$frames" && return 0
  grep -q '^exported' "$1" && grep -q 'lua_gc' <<<"$frames" && grep -q 'ARDOUR::Session::destroy' <<<"$frames"
}
ardour() {
  local step="$1" log="$work/$1.log"
  shift
  rm -rf "$work/before-$step"
  [ -d "$session" ] && cp -a "$session" "$work/before-$step"
  for attempt in 1 2 3 4 5; do
    if [ "$attempt" -gt 1 ] && [ -d "$work/before-$step" ]; then
      rm -rf "$session"
      cp -a "$work/before-$step" "$session"
    fi
    setsid timeout 100 "${ardour_env[@]}" VANTREL_HOST_LOG="$log" gdb -q -batch -nx -ex 'set pagination off' \
      -ex 'handle SIGPIPE SIGUSR1 SIGUSR2 nostop noprint pass' -ex run -ex bt \
      --args /usr/lib/ardour7/luasession "$here/ardour_session.lua" "$@" >"$log" 2>&1 &
    pids+=($!)
    wait $! || true
    if grep -q '^\[Inferior 1 (process [0-9]*) exited normally\]' "$log"; then
      grep -E '^(loaded|automatable|exported|set|restored)' "$log" || true
      return 0
    fi
    crashed_in_ardours_export "$log" && [ "$attempt" -lt 5 ] || break
    echo "ardour7-lua $step: crashed in Ardour's export code ($(grep -m1 'received signal' "$log")); again"
  done
  tail -n 60 "$log"
  fail "ardour7-lua $step failed"
}

python=/usr/bin/python3
session="$work/session"
"$python" "$here/host_audio.py" sample "$XDG_DATA_HOME/Vantrel/audio/$audio_id"
"$python" "$here/host_audio.py" loop "$XDG_DATA_HOME/Vantrel/audio/$loop_id"

ardour create create "$session" test "$format" "$plugin_id"
"$python" "$here/host_audio.py" give-sample "$session/test.ardour" "$format" "$audio_id" 7 \
  || fail "the plug-in state could not be written into the session"

ardour render render "$session" test "$format" "$work/export"
grep -q "Cache HIT: sample $audio_id" "$work/render.log" || fail "the plug-in did not take the sample from its cache"
exported=("$work"/export/*.wav)
[ ${#exported[@]} -eq 1 ] && [ -f "${exported[0]}" ] || fail "the export wrote no single WAV file"
# 120 bpm: the lane drops two beats, one second, in.
"$python" "$here/host_audio.py" gain-drop "${exported[0]}" 1.0 || fail "the exported levels do not follow the Gain lane"

ardour reopen reopen "$session" test "$format" "$work/export-reopened"
reopened=("$work"/export-reopened/*.wav)
[ ${#reopened[@]} -eq 1 ] && [ -f "${reopened[0]}" ] || fail "the export after reopening wrote no single WAV file"
"$python" "$here/host_audio.py" slower-start "${exported[0]}" "${reopened[0]}" 1.0 \
  || fail "the reopened plug-in lost the attack it saved"

# Every parameter comes back from a saved session as Ardour shows it, in random rounds.
# Ardour 7.3 takes no float value an LV2 plug-in sends (patch:Set) into its controls, so
# it cannot show an LV2 plug-in's restored values; lv2_state_host checks those.
if [ "$format" = vst3 ]; then
  ardour round-trips round-trips "$session" test "$format" 3
fi

# The loop sliced each way: one note for each slice after the first (host_audio.py's HITS
# and MARKERS), exported, saved, reopened and exported again.
for mode in transients manual; do
  notes="$("$python" "$here/host_audio.py" slice-notes "$mode")"
  session="$work/session-$mode"
  ardour "create-$mode" create-slices "$session" test "$format" "$plugin_id" "$notes"
  "$python" "$here/host_audio.py" give-sample "$session/test.ardour" "$format" "$loop_id" 8 "$mode" \
    || fail "the sliced loop's state could not be written into the session"
  ardour "export-$mode" export "$session" test "$format" "$work/export-$mode" $((notes + 2)) save
  ardour "reopen-$mode" export "$session" test "$format" "$work/export-$mode-reopened" $((notes + 2)) keep
  first=("$work/export-$mode"/*.wav)
  again=("$work/export-$mode-reopened"/*.wav)
  [ ${#first[@]} -eq 1 ] && [ ${#again[@]} -eq 1 ] && [ -f "${first[0]}" ] && [ -f "${again[0]}" ] \
    || fail "the $mode exports wrote no single WAV file each"
  "$python" "$here/host_audio.py" slices "$XDG_DATA_HOME/Vantrel/audio/$loop_id" "$mode" "${first[0]}" "${again[0]}" \
    || fail "the loop sliced by $mode did not play its slices from where they are cut, before and after reopening"
done
echo "ardour ($format): loaded, parameters automatable, sample restored, Gain lane rendered, session reopened," \
  "sliced loops played and reopened"
