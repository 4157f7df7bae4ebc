#!/usr/bin/env bash
# The standalone on JACK under a virtual X server, built with build settings that point
# at the reference service (vantrel-server) on this machine, which serves the built page.
# In the plug-in's own browser the page signs in with the demo account, hands the plug-in
# its tokens, loads a demo loop through the service's get_audio and signed download,
# plays C4 and hears "note_on" with the tempo back, lighting the key.
# Usage (under scripts/with-jack):
#   standalone_e2e.sh VANTREL_SERVER PKI_DIR STANDALONE GRPC_PORT HTTP_PORT WEB_DIST
set -euo pipefail
source "$(dirname "$0")/../hosts/script_support.sh"

server="$1" pki="$2" app="$3" grpc_port="$4" http_port="$5" web_dist="$6"

[ -f "$web_dist/index.html" ] || fail "no built page in $web_dist (scripts/web builds it)"
# The built page, unchanged, with the driver loaded ahead of the page's own script.
cp -r "$web_dist" "$work/web"
cp "$(dirname "$0")/page_driver.js" "$work/web/e2e-driver.js"
sed -i 's|<head>|<head><script src="/e2e-driver.js"></script>|' "$work/web/index.html"
grep -q 'e2e-driver.js' "$work/web/index.html" || fail "cannot add the driver to the page"

setsid "$server" serve --data-dir "$work/server" --grpc-port "$grpc_port" --http-port "$http_port" \
  --tls-cert "$pki/server.pem" --tls-key "$pki/server.key" --web-root "$work/web" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "^Data folder:" 300 || fail "the service did not start"

HOME="$work" XDG_DATA_HOME="$work/data" \
  setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >"$work/app.log" 2>&1 &
pids+=($!)

steps=(
  "driver-ready 200 the page did not load in the plug-in's browser"
  "demo-offered 100 the page did not offer the demo account"
  "signed-in 100 the page never showed the catalogue"
  "open 100 the page never connected"
  "sent-tokens 100 the page never handed over the plug-in's tokens"
  "sent-load-bpm-120 100 the page never loaded the loop"
  "loaded 300 the sample never finished loading"
  "sent-note-on-60 100 the page never played C4"
  "note_on-channel-16-note-60-bpm-120 100 the note never came back"
  "lit-C4 100 the page did not light C4"
  "sent-preview-bpm-120 100 the page never asked for a preview"
  "preview-playing 100 the plug-in never played the preview")
for step in "${steps[@]}"; do
  read -r name seconds reason <<<"$step"
  wait_for "$work/service.log" "GET /e2e/$name " "$seconds" || fail "$reason"
done
grep -q "GET /assets/index-.*\.js" "$work/service.log" || fail "the built page's script was not loaded"
! grep -q "GET /e2e/error" "$work/service.log" || fail "the page reported an error: $(grep "GET /e2e/error" "$work/service.log")"
grep -q "Successfully updated Audio: " "$work/app.log" || fail "no audio was loaded"
grep -q "Cache MISS: sample " "$work/app.log" || fail "the sample did not come from the service"

# With the editor open and idle, the standalone and its browser stay off the processor.
app_pid=$(pgrep -n -f "^$app\$" || true)
[ -n "$app_pid" ] || fail "cannot find the standalone process"
# The standalone, its browser helper and the browser's web process.
family() { echo "$1"; for child in $(pgrep -P "$1" || true); do family "$child"; done; }
ticks() {
  local total=0
  for pid in $(family "$app_pid"); do
    [ -r "/proc/$pid/stat" ] || continue
    set -- $(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}
# The page's last work (the catalogue's small waveforms, the lit key) ends first.
sleep 10
before=$(ticks); sleep 5; after=$(ticks)
percent=$(( (after - before) * 100 / ($(getconf CLK_TCK) * 5) ))
echo "idle standalone with its editor open: ${percent} % of a core"
[ "$percent" -le 5 ] || fail "an idle editor keeps a core busy (${percent} %)"
grep -q "Fetched sample id " "$work/app.log" || fail "the sample was not downloaded"
echo "standalone end to end: signed in, sample loaded from the service over TLS, note played and reported"
