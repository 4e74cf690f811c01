#!/usr/bin/env bash
# The ground floor (engine, kit, the processor's model, the editor's texts) must not reach up
# into the processor, the editor or the panels, nor into JUCE's GUI modules: that keeps it
# buildable and testable without a display. Prints each offending include and fails.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

ground=(engine kit processor/model editor/text)
bad=0
while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' <<<"${line#*:*:}")
    [ -n "$target" ] || continue
    case "$target" in
        processor/model/*|editor/text/*) continue ;;
        processor/*|editor/*|panels/*)
            echo "$line: the ground floor must not include $target"; bad=1 ;;
        juce_gui_basics*|juce_gui_extra*|juce_audio_processors*|juce_audio_utils*)
            echo "$line: $target brings in JUCE's GUI modules"; bad=1 ;;
    esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "${ground[@]}" --include='*.h' --include='*.cpp')

[ $bad = 0 ] && echo "includes point downward: ${ground[*]}"
exit $bad
