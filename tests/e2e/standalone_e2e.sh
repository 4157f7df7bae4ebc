#!/usr/bin/env bash
# The standalone on JACK under a virtual X server, built with build settings that point
# at e2e_service: its page connects, loads a sample through the TLS service and the HTTPS
# download, plays a note and hears "note_on" back.
# Usage (under scripts/with-jack): standalone_e2e.sh E2E_SERVICE PKI_DIR STANDALONE
set -euo pipefail
source "$(dirname "$0")/../hosts/script_support.sh"

service="$1" pki="$2" app="$3"

"$service" "$pki/server.pem" "$pki/server.key" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "e2e service ready" 50 || fail "the service did not start"

# The download host's certificate comes from the test authority.
SSL_CERT_FILE="$pki/ca.pem" HOME="$work" XDG_DATA_HOME="$work/data" \
  setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >"$work/app.log" 2>&1 &
pids+=($!)

wait_for "$work/service.log" "page: open" 200 || fail "the page never connected"
wait_for "$work/service.log" "page: loaded" 300 || fail "the sample never finished loading"
wait_for "$work/service.log" 'page: note_on {"payload":{"bpm":120.0,"channel":16,"note":60,"velocity":1.0},"type":"note_on"}' 100 \
  || fail "the note never came back"
grep -q "Successfully updated Audio: e2e-loop" "$work/app.log" || fail "no audio was loaded"

# With the editor open and idle, the standalone and its browser stay off the processor.
app_pid=$(pgrep -n -f "^$app\$" || true)
[ -n "$app_pid" ] || fail "cannot find the standalone process"
family() { echo "$1"; pgrep -P "$1" || true; }
ticks() {
  local total=0
  for pid in $(family "$app_pid"); do
    [ -r "/proc/$pid/stat" ] || continue
    set -- $(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}
sleep 2
before=$(ticks); sleep 5; after=$(ticks)
percent=$(( (after - before) * 100 / ($(getconf CLK_TCK) * 5) ))
echo "idle standalone with its editor open: ${percent} % of a core"
[ "$percent" -le 5 ] || fail "an idle editor keeps a core busy (${percent} %)"
grep -q "Fetched sample id e2e-loop" "$work/app.log" || fail "the sample was not downloaded"
echo "standalone end to end: page connected, sample loaded over TLS and HTTPS, note played and reported"
