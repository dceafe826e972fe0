#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and UBSan, leak
# detection on: any report fails the run. Expects the dependencies and the
# test server binary in place (scripts/run-tests.sh installs them first).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAPH_KORVISH_SANITIZE=ON \
  -DGRAPH_KORVISH_NODE_MODULES="$PWD/build/node_modules" >/dev/null
cmake --build build/asan -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan -j"$jobs" --output-on-failure
