#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_start=$SECONDS
stage_done() { echo "== $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

scripts/install-deps.sh
scripts/fetch-sample.sh
scripts/install-ferretdb.sh
stage_done "dependencies"

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGRAPH_KORVISH_NODE_MODULES="$PWD/build/node_modules" >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure
stage_done "release suite"

# The same suite under AddressSanitizer and UBSan, then the fuzz targets for
# a short fixed time each (TESTING.md).
scripts/run-sanitized-tests.sh
stage_done "sanitized suite"
scripts/run-fuzz.sh
stage_done "fuzzing"
