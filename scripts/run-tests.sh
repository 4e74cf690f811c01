#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest.
# Extra arguments go to ctest (for example -R ParamSpec).
# CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the build and the tests run at once (on a
# shared machine); CTEST_PARALLEL_LEVEL, when set, bounds the tests alone. Default: every core.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${MORV_BUILD_DIR:-build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
for n in "$jobs" "$test_jobs"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
        echo "run-tests.sh: parallel level must be a positive whole number, not '$n'" >&2
        exit 2
    fi
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${MORV_CMAKE_ARGS:-}
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$test_jobs" "$@"
