#!/usr/bin/env bash
# The Python package's test environment: a fresh virtual environment with
# the package's dependencies and its `analysis`, `test` and `dask` extras
# from the package index (the Dask tests run on a local cluster of their own).
#
#   scripts/python-test-env.sh VENV --wheel DIST_DIR [BASE_FOLDER]
#       builds the sdist and, from it, the wheel (`python -m build`, in a
#       build environment of its own, VENV-build) into DIST_DIR, checks that
#       the wheel carries the library, and then installs the sdist with pip
#       into the fresh VENV, with its extras: the tests run against the
#       package that the sdist installs. BASE_FOLDER is the context job's
#       base folder to build in (the suite's build uses the same).
#   scripts/python-test-env.sh VENV
#       installs only the dependencies and the extras' packages: for testing
#       the package from the source tree against a library of a build tree
#       (the sanitized build).
set -euo pipefail
cd "$(dirname "$0")/.."

venv=${1:?usage: $0 VENV [--wheel DIST_DIR [BASE_FOLDER]]}
python=${PYTHON:-python3}

requirements() {
  "$python" - <<'PY'
import re, sys
text = open("pyproject.toml", encoding="utf-8").read()
for name in ("dependencies", "analysis", "test", "dask"):
    # To the end of the line: a requirement may hold brackets of its own.
    m = re.search(rf'^{name} = \[(.*)\]\s*$', text, re.M)
    if not m:
        sys.exit(f"pyproject.toml: no {name}")
    print("\n".join(re.findall(r'"([^"]+)"', m.group(1))))
PY
}

pip_args=(-q --disable-pip-version-check)
if [[ ${2:-} == --wheel ]]; then
  dist=${3:?usage: $0 VENV --wheel DIST_DIR [BASE_FOLDER]}
  settings=()
  [[ -n ${4:-} ]] && settings=("cmake.define.GRAPH_KORVISH_BASE_FOLDER=$4")
  rm -rf "$dist"
  "$python" -m venv --clear "$venv-build"
  "$venv-build/bin/python" -m pip install "${pip_args[@]}" build
  # The sdist, then the wheel built from it in a clean unpacked copy: an
  # sdist that lacks a source fails here.
  "$venv-build/bin/python" -m build ${settings:+-C"${settings[0]}"} --outdir "$dist" .
  wheel=$(ls "$dist"/graph_korvish-*.whl)
  sdist=$(ls "$dist"/graph_korvish-*.tar.gz)
  "$venv-build/bin/python" - "$wheel" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for needed in ("graph_korvish/libgraph_korvish.so.1", "graph_korvish/py.typed", "graph_korvish/data/stop_words_en.txt"):
    if needed not in names:
        sys.exit(f"{sys.argv[1]} lacks {needed}")
PY
  "$python" -m venv --clear "$venv"
  "$venv/bin/python" -m pip install "${pip_args[@]}" ${settings:+--config-settings="${settings[0]}"} "$sdist[analysis,test,dask]"
else
  "$python" -m venv --clear "$venv"
  mapfile -t needed < <(requirements)
  "$venv/bin/python" -m pip install "${pip_args[@]}" "${needed[@]}"
fi
echo "python test environment ready: $venv"
