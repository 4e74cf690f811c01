#!/usr/bin/env bash
# Every header of the program is included by some other file of the program (its own .cpp
# does not count): a class nothing uses any more is left behind, not kept. Prints each unused
# header and fails.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

folders=(engine kit processor editor panels)
bad=0
while IFS= read -r header; do
    users=$(grep -rlE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$header\"" "${folders[@]}" --include='*.h' --include='*.cpp' \
            | grep -vx "${header%.h}.cpp")
    if [ -z "$users" ]; then
        echo "$header: no other file of the program includes it"
        bad=1
    fi
done < <(find "${folders[@]}" -name '*.h' | sort)

[ $bad = 0 ] && echo "every header is used: ${folders[*]}"
exit $bad
