#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest.
# Extra arguments go to ctest (for example -R ParamSpec).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${MORV_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${MORV_CMAKE_ARGS:-}
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
