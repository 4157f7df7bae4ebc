#!/usr/bin/env bash
# The import of Debian's three sample packages end to end, through the real command:
# decoding in the child, analysis, FLAC encoding, the catalogue; prints the time beside the
# audio's length. Installs the corpora when missing (scripts/install-deps --corpora).
# Usage: bench/analysis/import_corpora.sh [VANTREL_SERVER_BINARY]
set -euo pipefail
cd "$(dirname "$0")/../.."
server="${1:-build/server/vantrel-server}"
scripts/install-deps --corpora
folders=(/usr/share/sonic-pi/samples /usr/share/hydrogen/data/drumkits)
data="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-import-corpora-XXXXXX")"
trap 'rm -rf "$data"' EXIT

files=$(find "${folders[@]}" -type f \( -iname '*.flac' -o -iname '*.wav' -o -iname '*.aif*' -o -iname '*.ogg' \) | wc -l)
start=$(date +%s.%N)
"$server" import --data-dir "$data" "${folders[@]}" > "$data/import.log" 2>&1 || true
end=$(date +%s.%N)
summary=$(tail -n 1 "$data/import.log")
grep -E ": (refused|skipped)," "$data/import.log" || true
seconds=$(sqlite3 "$data/vantrel.db" 'SELECT COALESCE(SUM(duration_seconds), 0) FROM samples' 2>/dev/null || echo 0)
awk -v files="$files" -v took="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v audio="$seconds" -v summary="$summary" 'BEGIN {
    printf "import of the three corpora: %d files, %.0f s of audio, %.1f s (%.0f x real time); %s\n",
        files, audio, took, (took > 0 ? audio / took : 0), summary }'
