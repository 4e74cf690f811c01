#!/usr/bin/env bash
# Debian's Ardour scans the bundle as an independent VST3 host.
set -euo pipefail
bundle=$1
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "Ardour is not installed: skipped"; exit 77; }

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CACHE_HOME=$tmp/cache LD_LIBRARY_PATH=/usr/lib/ardour7
cp -r "$bundle" "$tmp/"
# Ardour trusts its cache only when the plug-in is older than it.
find "$tmp/Morvelintaque.vst3" -exec touch -d '1 hour ago' {} +

timeout 120 "$scanner" "$tmp/Morvelintaque.vst3" 2>&1 | tee "$tmp/scan.log"
grep -q "Found Plugin: Morvelintaque" "$tmp/scan.log"
info=$(cat "$tmp"/cache/ardour7/vst/*.v3i)
echo "$info"
grep -q 'vendor="Ostrel Soft"' <<<"$info"
grep -q 'category="Instrument|Drum|Sampler"' <<<"$info"
grep -q 'version="1.0.0"' <<<"$info"
grep -q 'n_inputs="0"' <<<"$info"
grep -q 'n_midi_inputs="1" n_midi_outputs="0"' <<<"$info"
echo "Ardour scan ok"
