#!/usr/bin/env bash
# The standalone on JACK under a virtual X server, built with build settings that point
# at the reference service (vantrel-server) on this machine: its page signs in with the
# demo account, hands the plug-in its tokens, loads a demo loop through the service's
# get_audio and signed download, plays a note and hears "note_on" with the tempo back.
# Usage (under scripts/with-jack): standalone_e2e.sh VANTREL_SERVER PKI_DIR STANDALONE GRPC_PORT HTTP_PORT
set -euo pipefail
source "$(dirname "$0")/../hosts/script_support.sh"

server="$1" pki="$2" app="$3" grpc_port="$4" http_port="$5"

# The page: what the real page does for this run, reporting each step in a request
# path that the service logs.
mkdir -p "$work/web"
cat >"$work/web/index.html" <<'PAGE'
<!doctype html><html><body style="background:#1c1c1c;color:#ddd">end-to-end page
<script>
const port = new URLSearchParams(location.search).get("port");
const key = new URLSearchParams(location.hash.slice(1)).get("key");
const report = (event) => fetch("/e2e/" + encodeURIComponent(event));
const json = (response) => response.json();
(async () => {
  const demo = await fetch("/api/v1/demo-account").then(json);
  const session = await fetch("/api/v1/sessions", {method: "POST", headers: {"Content-Type": "application/json"},
                                                   body: JSON.stringify(demo)}).then(json);
  const auth = {"Authorization": "Bearer " + session.accessToken, "Content-Type": "application/json"};
  const pair = await fetch("/api/v1/plugin-tokens", {method: "POST", headers: auth, body: "{}"}).then(json);
  const loops = await fetch("/api/v1/samples?kind=loop&bpmMin=120&bpmMax=120", {headers: auth}).then(json);
  const loop = loops.items[0];
  report("signed-in");
  const socket = new WebSocket("ws://127.0.0.1:" + port + "/?key=" + key);
  let played = false;
  socket.onopen = () => {
    report("open");
    socket.send(JSON.stringify({type: "tokens", payload: {accessToken: pair.accessToken, refreshToken: pair.refreshToken}}));
    socket.send(JSON.stringify({type: "load", payload: {sample: {id: loop.id, audioId: loop.audioId, bpm: loop.bpm},
                                                       audioInfo: {audio: {bpm: loop.bpm}}}}));
  };
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    const config = data.payload && data.payload.config;
    if (data.type === "config" && data.payload.loading === false && config && config.audioId === loop.audioId && !played) {
      played = true;
      report("loaded");
      socket.send(JSON.stringify({type: "note-on", payload: 60}));
    }
    if (data.type === "note_on")
      report("note_on-channel-" + data.payload.channel + "-note-" + data.payload.note + "-bpm-" + data.payload.bpm);
  };
})().catch((error) => report("error " + error));
</script></body></html>
PAGE

setsid "$server" serve --data-dir "$work/server" --grpc-port "$grpc_port" --http-port "$http_port" \
  --tls-cert "$pki/server.pem" --tls-key "$pki/server.key" --web-root "$work/web" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "^Data folder:" 300 || fail "the service did not start"

HOME="$work" XDG_DATA_HOME="$work/data" \
  setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >"$work/app.log" 2>&1 &
pids+=($!)

wait_for "$work/service.log" "GET /e2e/signed-in" 200 || fail "the page never signed in"
wait_for "$work/service.log" "GET /e2e/open" 100 || fail "the page never connected"
wait_for "$work/service.log" "GET /e2e/loaded" 300 || fail "the sample never finished loading"
wait_for "$work/service.log" "GET /e2e/note_on-channel-16-note-60-bpm-120" 100 || fail "the note never came back"
grep -q "Successfully updated Audio: " "$work/app.log" || fail "no audio was loaded"
grep -q "Cache MISS: sample " "$work/app.log" || fail "the sample did not come from the service"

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
grep -q "Fetched sample id " "$work/app.log" || fail "the sample was not downloaded"
echo "standalone end to end: signed in, sample loaded from the service over TLS, note played and reported"
