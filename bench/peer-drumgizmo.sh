#!/usr/bin/env bash
# What the instrument costs against an open drum sampler doing the same work: 16 instruments
# x 4 velocity layers x 2 round robins of generated stereo 48 kHz WAV files (0.5 to 2 s),
# 2980 notes over 60 s with about 43 voices sounding, master effects off, rendered for 62 s.
#
# Ours: the built VST3 in the project's test host (morv_test_host --render-midi), 512-frame
# blocks at 48 kHz, CPU time (user + system) of the render loop only, after the kit has loaded;
# as a cross-check also the whole process, and with the sections of the cells' strips (filter,
# EQ, saturation, compressor, humanize; on at neutral settings in a new cell) turned off.
# DrumGizmo (Debian's `drumgizmo`, if installed): its command-line renderer with the same WAV
# files as a DrumGizmo kit and the notes as a MIDI file, output to WAV files at 48 kHz (so
# nothing is resampled); its cost is its whole run's CPU time. Its whole runs vary by a few
# tenths of a CPU second whatever they play (it loads the kit in the same process), as much as
# a single pass of the notes costs: the ratio is taken against runs that play the file
# PEER_LOOPS times over (default 10); the single pass is printed beside it.
# For every figure the same run with an empty MIDI file is subtracted, leaving what the notes
# cost. Medians of the runs, each process pinned to one core; prints CPU seconds per audio
# second and the ratio ours / DrumGizmo's.
#
# Usage: bench/peer-drumgizmo.sh <build folder> [runs (default 5)]
#   Build with -DMORV_BENCH=ON (morv_peer_workload) and the host tests on (morv_test_host).
#   Needs taskset and GNU time. PEER_CPU picks the core (default 5), PEER_DRUMGIZMO the
#   renderer (default drumgizmo). Without DrumGizmo, only our figures are printed;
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
loops=${PEER_LOOPS:-10}

"$workload" "$tmp/work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
# (notes - empty) / audio seconds
per_second() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.5f", (a - b) / s }'; }
summary() { printf '%s\n' "$@" | median | tr '\n' ' '; echo "(runs $(printf '%s\n' "$@" | spread))"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

# User + system CPU seconds of a whole command and its threads; its output goes to out.log.
cpu_seconds() {
    /usr/bin/time -o "$tmp/time.txt" -f "%U %S" "$@" >"$tmp/out.log" 2>&1 || return 1
    awk '{ printf "%.2f", $1 + $2 }' "$tmp/time.txt"
}

# "<render loop> <whole process>" CPU seconds of ours for one MIDI file, with kit $2 (default
# peer.quib).
ours() {
    local whole
    whole=$(cpu_seconds taskset -c "$cpu" "$host" "$vst3" --render-midi "$tmp/work/${2:-peer.quib}" "$tmp/work/$1.mid" "$seconds") \
        || { cat "$tmp/out.log" >&2; exit 1; }
    echo "$(sed -n 's/^rendered .*: \([0-9.]*\) CPU s,.*/\1/p' "$tmp/out.log") $whole"
}

# Whole-run CPU seconds of DrumGizmo playing a MIDI file $2 times over.
theirs() {
    (cd "$tmp/work/drumgizmo" && cpu_seconds taskset -c "$cpu" "$drumgizmo" -i midifile \
        -I "file=../$1.mid,midimap=midimap.xml,loop=true" -o wavfile -O "file=$tmp/dg-out,srate=48000" \
        -e "$((frames * $2))" drumkit.xml)
}

have_drumgizmo=0
command -v "$drumgizmo" >/dev/null && have_drumgizmo=1

# Notes and empty runs, ours and DrumGizmo's, alternate: drift in the machine's load touches
# all of them alike.
ours_loop=() ours_whole=() ours_plain=() dg_once=() dg_loops=()
for run in $(seq "$runs"); do
    read -r n nw <<<"$(ours notes)"
    read -r e ew <<<"$(ours empty)"
    ours_loop+=("$(per_second "$n" "$e" "$seconds")")
    ours_whole+=("$(per_second "$nw" "$ew" "$seconds")")
    echo "ours, run $run: render loop notes $n, empty $e; whole process notes $nw, empty $ew CPU s"
    read -r n _ <<<"$(ours notes peer-plain.quib)"
    read -r e _ <<<"$(ours empty peer-plain.quib)"
    ours_plain+=("$(per_second "$n" "$e" "$seconds")")
    echo "ours, run $run, cells' strips off: render loop notes $n, empty $e CPU s"
    if [ "$have_drumgizmo" = 1 ]; then
        n=$(theirs notes 1); e=$(theirs empty 1)
        dg_once+=("$(per_second "$n" "$e" "$seconds")")
        ln=$(theirs notes "$loops"); le=$(theirs empty "$loops")
        dg_loops+=("$(per_second "$ln" "$le" "$((seconds * loops))")")
        echo "DrumGizmo, run $run: once notes $n, empty $e; $loops times notes $ln, empty $le CPU s (whole runs)"
    fi
done

echo
echo "CPU seconds per audio second for the notes, at 48 kHz, medians of $runs runs, pinned to core $cpu" \
     "(load average $(cut -d" " -f1-3 /proc/loadavg)):"
echo "ours, render loop ($seconds s):                    $(summary "${ours_loop[@]}")"
echo "ours, whole process ($seconds s):                  $(summary "${ours_whole[@]}")"
echo "ours, render loop, cells' strips off ($seconds s):  $(summary "${ours_plain[@]}")"
if [ "$have_drumgizmo" = 1 ]; then
    version=$("$drumgizmo" --version 2>/dev/null | grep -o 'v[0-9.]*' | head -1 || true)
    echo "DrumGizmo $version, whole run, once ($seconds s):     $(summary "${dg_once[@]}")"
    echo "DrumGizmo $version, whole run, $loops times ($((seconds * loops)) s): $(summary "${dg_loops[@]}")"
    ours_median=$(printf '%s\n' "${ours_loop[@]}" | median)
    echo "ratio ours (render loop) / DrumGizmo ($loops times): $(ratio "$ours_median" "$(printf '%s\n' "${dg_loops[@]}" | median)")"
else
    echo "DrumGizmo is not installed: no ratio"
fi
