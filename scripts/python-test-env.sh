#!/usr/bin/env bash
# The Python package's test environment: a fresh virtual environment with
# the package's `analysis`, `test` and `dask` extras from the package index
# (the Dask tests run on a local cluster of their own).
#
#   scripts/python-test-env.sh VENV --wheel WHEEL_DIR [BASE_FOLDER]
#       builds the wheel (the library inside, built by the project's CMake)
#       into WHEEL_DIR and installs it with its extras: the tests then run
#       against the installed package. BASE_FOLDER is the context job's base
#       folder to build in (the suite's build uses the same).
#   scripts/python-test-env.sh VENV
#       installs only the extras' packages: for testing the package from the
#       source tree against a library of a build tree (the sanitized build).
set -euo pipefail
cd "$(dirname "$0")/.."

venv=${1:?usage: $0 VENV [--wheel WHEEL_DIR [BASE_FOLDER]]}
python=${PYTHON:-python3}

extras_requirements() {
  "$python" - <<'PY'
import re, sys
text = open("python/pyproject.toml", encoding="utf-8").read()
for extra in ("analysis", "test", "dask"):
    m = re.search(rf'^{extra} = \[(.*)\]\s*$', text, re.M)
    if not m:
        sys.exit(f"python/pyproject.toml: no extra {extra}")
    print("\n".join(re.findall(r'"([^"]+)"', m.group(1))))
PY
}

"$python" -m venv --clear "$venv"
pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
if [[ ${2:-} == --wheel ]]; then
  wheels=${3:?usage: $0 VENV --wheel WHEEL_DIR [BASE_FOLDER]}
  rm -rf "$wheels"
  settings=()
  [[ -n ${4:-} ]] && settings=(--config-settings="cmake.define.GRAPH_KORVISH_BASE_FOLDER=$4")
  "$python" -m pip wheel -q --disable-pip-version-check --no-deps "${settings[@]}" -w "$wheels" ./python
  wheel=$(ls "$wheels"/graph_korvish-*.whl)
  "${pip[@]}" "$wheel[analysis,test,dask]"
else
  mapfile -t requirements < <(extras_requirements)
  "${pip[@]}" "${requirements[@]}"
fi
echo "python test environment ready: $venv"
