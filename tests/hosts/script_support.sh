# Shared by the test scripts: a scratch folder, background processes that are ended on
# exit, failing with the logs, and waiting for a line in a log. A process started with
# setsid leads its own group, which is ended whole: xvfb-run leaves its children behind
# when only it is killed.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
  exit 1
}
# wait_for LOG TEXT TRIES: polls every 0.2 s.
wait_for() {
  for _ in $(seq "$3"); do grep -q "$2" "$1" && return 0; sleep 0.2; done
  return 1
}
