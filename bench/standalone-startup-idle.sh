#!/usr/bin/env bash
# What a user of the standalone program waits for and pays for: the time from starting it to a
# drawn window, and the CPU it takes idling with its window open, under Xvfb with audio running
# on JACK's dummy driver. Prints medians and the spread of the runs.
# Usage: standalone-startup-idle.sh <standalone binary> [starts (default 7)] [idle seconds (default 10)]
set -euo pipefail
app=$(realpath "$1")
starts=${2:-7}
idle=${3:-10}
for tool in Xvfb jackd jack_wait xwininfo xdotool import; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
source "$here/../scripts/headless-env.sh"

tmp=$(mktemp -d)
trap 'headless_cleanup; rm -rf "$tmp"' EXIT
headless_init "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config
headless_write_jack_settings "$HOME"
headless_start_jack
headless_start_x

now_ms() { date +%s%3N; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }

# A window counts as drawn once a picture of it holds more than a handful of colours: a mapped
# but unpainted window is one flat colour.
drawn() {
    local colours
    colours=$(import -window "$1" -format '%k' info: 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 50 ]
}

shown_ms=() drawn_ms=()
for run in $(seq "$starts"); do
    t0=$(now_ms)
    "$app" >"$tmp/app.log" 2>&1 &
    pid=$!
    headless_track "$pid" INT
    id= t_shown= t_drawn=
    for _ in $(seq 3000); do
        kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$tmp/app.log"; exit 1; }
        if [ -z "$t_shown" ]; then
            id=$(xdotool search --onlyvisible --name '^Morvelintaque$' 2>/dev/null | head -1 || true)
            [ -n "$id" ] && t_shown=$(now_ms)
        fi
        if [ -n "$t_shown" ] && drawn "$id"; then
            t_drawn=$(now_ms)
            break
        fi
        sleep 0.005
    done
    [ -n "$t_drawn" ] || { echo "no drawn window within 15 s"; exit 1; }
    shown_ms+=($((t_shown - t0)))
    drawn_ms+=($((t_drawn - t0)))
    echo "start $run: window shown after $((t_shown - t0)) ms, drawn after $((t_drawn - t0)) ms"
    if [ "$run" -lt "$starts" ]; then
        headless_stop "$pid" INT 20 || true
        wait "$pid" 2>/dev/null || true
    fi
done

# The last start stays up: let it settle, then count its CPU time over the idle period.
sleep 2
hz=$(getconf CLK_TCK)
idle_pct=()
for rep in 1 2 3; do
    a=$(ticks "$pid"); sleep "$idle"; b=$(ticks "$pid")
    pct=$(awk -v d=$((b - a)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * d / hz / s }')
    idle_pct+=("$pct")
    echo "idle $rep: $pct % of one core over $idle s"
done

echo
echo "start to shown window: median $(printf '%s\n' "${shown_ms[@]}" | median) ms (runs $(printf '%s\n' "${shown_ms[@]}" | spread) ms)"
echo "start to drawn window: median $(printf '%s\n' "${drawn_ms[@]}" | median) ms (runs $(printf '%s\n' "${drawn_ms[@]}" | spread) ms)"
echo "idle with the window open: median $(printf '%s\n' "${idle_pct[@]}" | median) % of one core (runs $(printf '%s\n' "${idle_pct[@]}" | spread) %)"
