#!/usr/bin/env bash
# The standalone program as a person meets it, driven from outside with xdotool under its own X
# server, with audio on a private JACK server (dummy driver): open the view menu, switch to
# Japanese, switch the window to 150 %, quit, start again: the window comes back at 150 % and
# in Japanese. A picture of each step goes to <out>/journey/.
# Usage: standalone-journey.sh <standalone binary> [output folder]
set -euo pipefail
app=$(realpath "$1")
out=${2:-$PWD/test-output}/journey
for tool in Xvfb jackd jack_wait xdotool import compare convert; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
source "$here/../../scripts/headless-env.sh"

tmp=$(mktemp -d)
trap 'headless_cleanup; [ -n "${KEEP_TMP:-}" ] || rm -rf "$tmp"' EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM
headless_init "$tmp/run"
# Room for the window at 150 %.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config HEADLESS_SCREEN=1920x1200x24 LC_ALL=C.UTF-8
headless_write_jack_settings "$HOME"
headless_start_jack
headless_start_x
mkdir -p "$out"
rm -f "$out"/standalone-*.png

fail() {
    echo "FAIL: $*"
    echo "--- program output:"; cat "$tmp/app.log" 2>/dev/null || true
    exit 1
}

pid= window=
start() {
    "$app" >"$tmp/app.log" 2>&1 &
    pid=$!
    headless_track "$pid" INT
    window=
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended early"
        window=$(xdotool search --onlyvisible --name '^Morvelintaque$' 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window named Morvelintaque"
    sleep 1.5
}

# Quits as a person does, with the close button at the right end of the window's title bar.
quit() {
    xdotool mousemove --window "$window" $(( $(width) - 20 )) 16 click 1
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the close button did not end the program within 20 s"
    set +e; wait "$pid"; local rc=$?; set -e
    [ "$rc" -eq 0 ] || fail "the program quit with exit code $rc"
}

position() { xdotool getwindowgeometry "$window" | awk '/Position/ { split ($2, p, ","); print p[1] "+" p[2] }'; }
width() { xdotool getwindowgeometry "$window" | awk '/Geometry/ { split ($2, g, "x"); print g[1] }'; }
height() { xdotool getwindowgeometry "$window" | awk '/Geometry/ { split ($2, g, "x"); print g[2] }'; }
shot() { import -window root "$out/standalone-$1.png" || fail "no screenshot $1"; echo "picture: $out/standalone-$1.png"; }

# A click at the view button's place; the window's own title bar sits above the editor.
view_button() {
    local scale=$1
    xdotool mousemove --window "$window" "$(awk -v s="$scale" 'BEGIN { printf "%d", 4 + 897 * s }')" \
                                         "$(awk -v s="$scale" 'BEGIN { printf "%d", 30 + 442 * s }')" click 1
    sleep 0.6
}

# The tab row of the editor at 100 %, where the language shows best.
tab_row() { convert "$1" -crop "820x24+$(( x0 + 140 ))+$(( y0 + 30 + 430 ))" +repage "$2"; }

start
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y)=' | sed 's/^X/x0/; s/^Y/y0/')"
w100=$(width); h100=$(height)
echo "window at $x0,$y0, $w100 x $h100"
shot 1-start

view_button 1
shot 2-view-menu
# Keys as a person may use them: first item ("Language"), into its submenu, down to 日本語.
xdotool key Down; sleep 0.2; xdotool key Right; sleep 0.4
for _ in 1 2 3 4 5 6; do xdotool key Down; sleep 0.1; done
sleep 0.3
shot 3-language-menu
xdotool key Return
sleep 1.5
shot 4-japanese

tab_row "$out/standalone-1-start.png" "$tmp/tabs-en.png"
tab_row "$out/standalone-4-japanese.png" "$tmp/tabs-ja.png"
changed=$(compare -metric AE "$tmp/tabs-en.png" "$tmp/tabs-ja.png" null: 2>&1 || true)
[ "${changed%%.*}" -gt 500 ] || fail "the tab row did not change with the language ($changed pixels)"

view_button 1
# Down to "150 %": the language entry, then 75, 90, 100, 115, 125, 150.
for _ in 1 2 3 4 5 6 7; do xdotool key Down; sleep 0.1; done
sleep 0.3
shot 5-size-menu
xdotool key Return
for _ in $(seq 50); do [ "$(width)" -ge $(( w100 * 14 / 10 )) ] && break; sleep 0.1; done
sleep 1
w150=$(width); h150=$(height)
echo "window at 150 %: $w150 x $h150"
[ "$w150" -ge $(( (w100 - 8) * 3 / 2 )) ] || fail "the window did not grow to 150 % ($w150 from $w100)"
shot 6-150-percent
at150=$(position)

quit
echo "quit cleanly"

start
shot 7-restarted
wr=$(width); hr=$(height)
echo "restarted window: $wr x $hr"
[ "$wr" -eq "$w150" ] && [ "$hr" -eq "$h150" ] || fail "the window came back at $wr x $hr, not $w150 x $h150"
convert "$out/standalone-7-restarted.png" -crop "${w150}x900+$(position)" +repage "$tmp/restarted.png"
convert "$out/standalone-6-150-percent.png" -crop "${w150}x900+$at150" +repage "$tmp/before.png"
# The same window as before quitting: same language, same size (the meters may move a little);
# the upper part only, as the window left at 150 % reached below the screen.
apart=$(compare -metric AE -fuzz 2% "$tmp/before.png" "$tmp/restarted.png" null: 2>&1 || true)
echo "pixels apart from before quitting: $apart"
[ "${apart%%.*}" -lt 2000 ] || fail "the restarted window does not look like the one left ($apart pixels apart)"
quit
echo "Standalone journey ok"
