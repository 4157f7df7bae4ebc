#!/usr/bin/env bash
# Starts the standalone application under a virtual X server on the JACK server that
# scripts/with-jack provides, and checks that it comes up, plays into JACK and stays up.
# Usage: standalone_test.sh PATH_TO_STANDALONE
set -euo pipefail

source "$(dirname "$0")/script_support.sh"

app="$1"

HOME="$work" XDG_DATA_HOME="$work/data" setsid xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

for _ in $(seq 150); do
  jack_lsp 2>/dev/null | grep -q '^Vantrel:' && break
  kill -0 "$app_pid" 2>/dev/null || fail "the standalone exited"
  sleep 0.1
done
jack_lsp 2>/dev/null | grep -q '^Vantrel:' || fail "the standalone never opened JACK"
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "the standalone exited"
grep -q "Plugin Version: 2.2.0" "$work/app.log" || fail "the processor did not start"
[ -d "$work/data/Vantrel/audio" ] || fail "no sample cache folder"
echo "standalone: started, on JACK, still running"
