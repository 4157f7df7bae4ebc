#!/usr/bin/env bash
# A GTK plug-in host opens the editor: the page shows and connects over the UI socket,
# and the host closes it again without crashing.
# Usage (under scripts/with-jack): jalv_gtk3_test.sh E2E_SERVICE PKI_DIR LV2_FOLDER
set -euo pipefail
source "$(dirname "$0")/../hosts/script_support.sh"

service="$1" pki="$2"
export LV2_PATH="$(cd "$3" && pwd)"
uri="https://mivo.org/plugins/vantrel-e2e"

"$service" "$pki/server.pem" "$pki/server.key" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "e2e service ready" 50 || fail "the service did not start"

SSL_CERT_FILE="$pki/ca.pem" HOME="$work" XDG_DATA_HOME="$work/data" \
  setsid xvfb-run -a -s "-screen 0 1280x1024x24" jalv.gtk3 -n vantrel-gtk "$uri" >"$work/jalv.log" 2>&1 &
host=$!
pids+=($host)

wait_for "$work/service.log" "page: requested /connect" 300 || fail "the editor never asked for its page"
wait_for "$work/service.log" "page: open" 200 || fail "the page never connected"
sleep 1
kill -0 "$host" 2>/dev/null || fail "the host died with the editor open"

# Closing the host closes the editor.
pkill -TERM -x jalv.gtk3 || fail "no jalv.gtk3 process to close"
for _ in $(seq 50); do kill -0 "$host" 2>/dev/null || break; sleep 0.2; done
kill -0 "$host" 2>/dev/null && fail "the host did not close"
set +e
wait "$host"
status=$?
set -e
grep -qiE "xcb|segmentation|aborted|core dumped" "$work/jalv.log" && fail "the host crashed"
[ "$status" -lt 128 ] || fail "the host ended by signal $((status - 128))"
echo "jalv.gtk3: editor opened, page shown and connected, host closed cleanly"
