#!/usr/bin/env bash
# Starts the standalone program under its own X server with its audio on a private JACK server
# (dummy driver): it must stay up, show its window, play through JACK and quit cleanly.
# Usage: standalone-smoke.sh <standalone binary> [folder for the screenshot]
set -euo pipefail
app=$(realpath "$1")
out=${2:-$PWD/test-output}
for tool in Xvfb jackd jack_wait jack_lsp xwininfo import; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
source "$here/../../scripts/headless-env.sh"

tmp=$(mktemp -d)
trap 'headless_cleanup; rm -rf "$tmp"' EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM
headless_init "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config
headless_write_jack_settings "$HOME"
headless_start_jack
headless_start_x
echo "X display $DISPLAY, JACK server $JACK_DEFAULT_SERVER"

"$app" >"$tmp/app.log" 2>&1 &
pid=$!
headless_track "$pid" INT

fail() {
    echo "FAIL: $*"
    echo "--- program output:"; cat "$tmp/app.log"
    echo "--- jackd output:"; cat "$headless_work/jackd.log"
    exit 1
}

# JACK's client library can deadlock in jack_client_close, and did so in jack_lsp here: every
# probe gets a time limit, and the wait for the program one by the clock.
probe() { timeout -k 2 "${PROBE_SECONDS:-10}" "$@"; }

# Ready when the window is shown and the program's JACK ports feed the dummy playback ports.
window= viewable= ports= connections=
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    window=$(probe xwininfo -root -tree 2>/dev/null | grep '"Morvelintaque"' || true)
    viewable=
    for id in $(awk '{ print $1 }' <<<"$window"); do
        probe xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && viewable=$id
    done
    graph=$(probe jack_lsp -c 2>/dev/null) || { [ $? -lt 124 ] || echo "jack_lsp hung and was stopped"; }
    ports=$(grep '^Morvelintaque:' <<<"$graph" || true)
    connections=$(grep -A1 '^Morvelintaque:' <<<"$graph" | grep '^ *system:playback' || true)
    [ -n "$viewable" ] && [ -n "$ports" ] && [ -n "$connections" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window named Morvelintaque"
[ -n "$viewable" ] || fail "the window named Morvelintaque is not shown"
[ -n "$ports" ] || fail "the program has no JACK ports"
[ -n "$connections" ] || fail "the program's JACK outputs are not connected"
echo "window:"; echo "$window"
echo "JACK ports and connections:"
awk '/^[^ ]/ { ours = /^Morvelintaque:/ } ours' <<<"$graph"

# Some time with audio running, then it must still be there.
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended while playing"

mkdir -p "$out"
probe import -window root "$out/standalone-smoke.png" || fail "no screenshot"
echo "screenshot: $out/standalone-smoke.png"

# JUCE quits its message loop on SIGINT, as on Ctrl-C in a terminal.
headless_stop "$pid" INT 20 || fail "the program did not quit within 20 s of SIGINT"
set +e; wait "$pid"; rc=$?; set -e
[ "$rc" -eq 0 ] || fail "the program quit with exit code $rc"
echo "Standalone ok"
