#!/usr/bin/env bash
# Installs what is missing, builds the standalone program and starts it; arguments are passed on.
# With no DISPLAY it runs under a private X server with its audio on a private JACK server (dummy
# driver), in the foreground until Ctrl-C; both servers are ended afterwards.
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."

export WITH_ARDOUR=${WITH_ARDOUR:-0}
if ! bash scripts/install-deps.sh; then
    [ "$(id -u)" != 0 ] && command -v sudo >/dev/null || exit 1
    sudo --preserve-env=WITH_ARDOUR,WITH_CLANG bash scripts/install-deps.sh
fi

if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build
else
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build --target Morvelintaque_Standalone
app=$PWD/build/Morvelintaque_artefacts/Release/Standalone/Morvelintaque
[ -x "$app" ] || app=$(find "$PWD/build/Morvelintaque_artefacts" -path '*/Standalone/Morvelintaque' -type f | head -n1)

if [ -n "${DISPLAY:-}" ]; then
    exec "$app" "$@"
fi

source scripts/headless-env.sh
work=$(mktemp -d)
trap 'headless_cleanup; rm -rf "$work"' EXIT
trap 'exit 143' TERM HUP
headless_init "$work"

# The program's own audio settings: chosen once here, afterwards the user's choice counts.
settings=$HOME/.config/Morvelintaque.settings
if [ ! -f "$settings" ]; then
    headless_write_jack_settings "$HOME"
elif ! grep -q 'deviceType="JACK"' "$settings"; then
    echo "Note: $settings selects another audio device than JACK; the program may run without sound."
fi
headless_start_jack
headless_start_x

"$app" "$@" &
pid=$!
headless_track "$pid" INT
echo "Morvelintaque runs on X display $DISPLAY, audio on JACK server '$JACK_DEFAULT_SERVER'" \
     "(dummy driver). Ctrl-C ends it."
# Ctrl-C reaches the program itself too; the trap only makes sure it gets there.
trap 'kill -INT "$pid" 2>/dev/null || true' INT
rc=0
while kill -0 "$pid" 2>/dev/null; do
    wait "$pid" && rc=0 || rc=$?
done
exit "$rc"
