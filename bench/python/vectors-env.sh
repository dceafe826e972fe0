#!/usr/bin/env bash
# The word vector benchmark's environment: the package's extras (as the test
# environment has them) and the trained peers, gensim and mittens (GloVe in
# NumPy), which nothing else of the project needs.
#
#   bench/python/vectors-env.sh VENV
#
# Then, from the source tree with a release build:
#   PYTHONPATH=python GRAPH_KORVISH_LIBRARY=build/release/libgraph_korvish.so \
#     VENV/bin/python bench/python/vectors_bench.py
set -euo pipefail
cd "$(dirname "$0")/../.."

venv=${1:?usage: $0 VENV}
scripts/python-test-env.sh "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check "gensim==4.4.0" "mittens==0.2"
echo "word vector benchmark environment ready: $venv"
