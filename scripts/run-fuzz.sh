#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build/fuzz), replays each target's
# seeds and saved regression inputs, then fuzzes each target for SECONDS
# (default 20), one at a time, on a scratch copy of its seeds. A crash, a
# leak or a failed check fails the run; the input is copied to
# fuzz/<subsystem>/regressions/<target>/ so that it can be committed.
#   scripts/run-fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
only=("$@")
build=build/fuzz
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGRAPH_KORVISH_FUZZ=ON -DGRAPH_KORVISH_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
# The report from its first line on (the sanitizer's or the check's).
report() {
  local from
  from=$(grep -n -m1 -E '==[0-9]+==ERROR|check failed|deadly signal|ERROR: ' "$1" | cut -d: -f1)
  tail -n +"${from:-1}" "$1" | head -n 80
}
# Keeps what a failed run left behind and prints it for the CI log.
keep_artifacts() {
  local dir=$1 regressions=$2 f
  mkdir -p "$regressions"
  for f in "$dir"/*; do
    [[ -f $f ]] || continue
    cp "$f" "$regressions/"
    echo "fuzz: saved $regressions/$(basename "$f") ($(stat -c %s "$f") bytes); base64:"
    head -c 4096 "$f" | base64 -w 0
    echo
  done
}

while read -r sub name; do
  [[ -n ${sub:-} ]] || continue
  if ((${#only[@]})) && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  exe=$build/fuzz-bin/$name
  seeds=fuzz/$sub/corpus/$name
  regressions=fuzz/$sub/regressions/$name
  if [[ ! -d $seeds ]] || [[ -z $(ls -A "$seeds") ]]; then
    echo "fuzz $name: no seeds in $seeds"
    failed+=("$name")
    continue
  fi
  opts=()
  if [[ -f fuzz/$sub/$name.options ]]; then read -ra opts <"fuzz/$sub/$name.options" || true; fi
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  log=$work/log

  # Replay: every seed and every saved regression input, once.
  mapfile -t inputs < <(find "$seeds" "$regressions" -type f 2>/dev/null | sort)
  if ! "$exe" "${opts[@]}" "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz $name: replaying the seeds failed:"
    report "$log"
    failed+=("$name")
    continue
  fi

  # Fuzz for a fixed time, one job, on a scratch corpus.
  cp "${inputs[@]}" "$work/corpus/"
  if "$exe" "${opts[@]}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${seconds}s, ${runs:-?} runs, $(ls "$work/corpus" | wc -l) inputs, ok"
  else
    echo "fuzz $name: FAILED"
    report "$log"
    keep_artifacts "$work/artifacts" "$regressions"
    failed+=("$name")
  fi
done <"$build/fuzz-targets.txt"

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
