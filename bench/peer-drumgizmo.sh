#!/usr/bin/env bash
# What the instrument costs against an open drum sampler doing the same work: 16 instruments
# x 4 velocity layers x 2 round robins of generated stereo 48 kHz WAV files (0.5 to 2 s),
# 2980 notes over 60 s with about 43 voices sounding, master effects off, rendered for 62 s.
#
# Ours: the built VST3 in the project's test host (morv_test_host --render-midi), 512-frame
# blocks at 48 kHz, CPU time (user + system) of the render loop only, after the kit has loaded.
# DrumGizmo (Debian's `drumgizmo`, if installed): its command-line renderer with the same WAV
# files as a DrumGizmo kit, the notes as a MIDI file played PEER_LOOPS times over (default 5),
# output to WAV files at 48 kHz (so nothing is resampled); its cost is its whole run's CPU
# time. For both, the same run with an empty MIDI file is subtracted, leaving what the notes
# cost. Medians of the runs, each process pinned to one core; prints CPU seconds per audio
# second and the ratio ours / DrumGizmo's.
#
# Usage: bench/peer-drumgizmo.sh <build folder> [runs (default 5)]
#   Build with -DMORV_BENCH=ON (morv_peer_workload) and the host tests on (morv_test_host).
#   Needs taskset and GNU time. PEER_CPU picks the core (default 5), PEER_DRUMGIZMO the
#   renderer (default drumgizmo). Without DrumGizmo, only our figure is printed;
#   install it with: apt-get install -y --no-install-recommends drumgizmo
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
cpu=${PEER_CPU:-5}
drumgizmo=${PEER_DRUMGIZMO:-drumgizmo}
workload=$build/bench/morv_peer_workload
host=$build/tests/host/morv_test_host_artefacts/Release/morv_test_host
vst3=$build/Morvelintaque_artefacts/Release/VST3/Morvelintaque.vst3
for f in "$workload" "$host" "$vst3"; do
    [ -e "$f" ] || { echo "missing $f: build with -DMORV_BENCH=ON and the host tests"; exit 1; }
done
command -v taskset >/dev/null || { echo "taskset is not installed"; exit 77; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config   # no user settings of ours
mkdir -p "$HOME"
seconds=62
frames=$((seconds * 48000))
# DrumGizmo's whole runs vary by a few tenths of a second however many notes they play (it
# loads its kit in the same process): it plays the file this many times over, so that the
# notes' cost stands well above that spread.
loops=${PEER_LOOPS:-5}

"$workload" "$tmp/work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
# (notes - empty) / audio seconds
per_second() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.5f", (a - b) / s }'; }

# User + system CPU seconds of a whole command and its threads.
cpu_seconds() {
    /usr/bin/time -o "$tmp/time.txt" -f "%U %S" "$@" >/dev/null 2>&1
    awk '{ printf "%.2f", $1 + $2 }' "$tmp/time.txt"
}

# CPU seconds of our render loop for one MIDI file.
ours() {
    taskset -c "$cpu" "$host" "$vst3" --render-midi "$tmp/work/peer.quib" "$tmp/work/$1.mid" "$seconds" >"$tmp/ours.log" 2>&1 \
        || { cat "$tmp/ours.log" >&2; exit 1; }
    sed -n 's/^rendered .*: \([0-9.]*\) CPU s,.*/\1/p' "$tmp/ours.log"
}

theirs() {
    (cd "$tmp/work/drumgizmo" && cpu_seconds taskset -c "$cpu" "$drumgizmo" -i midifile \
        -I "file=../$1.mid,midimap=midimap.xml,loop=true" -o wavfile -O "file=$tmp/dg-out,srate=48000" \
        -e "$((frames * loops))" drumkit.xml)
}

have_drumgizmo=0
command -v "$drumgizmo" >/dev/null && have_drumgizmo=1

# Notes and empty runs, ours and DrumGizmo's, alternate: drift in the machine's load touches
# all of them alike.
ours_notes=() ours_cost=() dg_cost=()
for run in $(seq "$runs"); do
    n=$(ours notes); e=$(ours empty)
    ours_notes+=("$n"); ours_cost+=("$(per_second "$n" "$e" "$seconds")")
    echo "ours, run $run: notes $n CPU s, empty $e CPU s (render loops, $seconds s each)"
    if [ "$have_drumgizmo" = 1 ]; then
        n=$(theirs notes); e=$(theirs empty)
        dg_cost+=("$(per_second "$n" "$e" "$((seconds * loops))")")
        echo "DrumGizmo, run $run: notes $n CPU s, empty $e CPU s (whole runs, $((seconds * loops)) s each)"
    fi
done
ours_median=$(printf '%s\n' "${ours_cost[@]}" | median)
ours_loop=$(per_second "$(printf '%s\n' "${ours_notes[@]}" | median)" 0 "$seconds")
[ "$have_drumgizmo" = 1 ] && dg_median=$(printf '%s\n' "${dg_cost[@]}" | median)

echo
echo "$seconds s rendered at 48 kHz, $runs runs each, pinned to core $cpu; load average $(cut -d" " -f1-3 /proc/loadavg)"
echo "ours: median $ours_median CPU s per audio second for the notes (runs $(printf '%s\n' "${ours_cost[@]}" | spread));" \
     "render loop alone $ours_loop"
if [ "$have_drumgizmo" = 1 ]; then
    echo "DrumGizmo $("$drumgizmo" --version 2>/dev/null | grep -o 'v[0-9.]*' | head -1): median $dg_median CPU s per audio second" \
         "for the notes (runs $(printf '%s\n' "${dg_cost[@]}" | spread))"
    echo "ratio ours / DrumGizmo: $(awk -v a="$ours_median" -v b="$dg_median" 'BEGIN { printf "%.2f", a / b }')x"
else
    echo "DrumGizmo is not installed: no ratio"
fi
