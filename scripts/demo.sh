#!/usr/bin/env bash
# The demo from a fresh clone: installs what is missing (Debian packages,
# FerretDB, the Brown sample), builds the tool and runs `graph-korvish demo`.
# Arguments go to the demo, e.g. scripts/demo.sh --files 20 --out /tmp/demo
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-ferretdb.sh
scripts/fetch-sample.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGRAPH_KORVISH_NODE_MODULES="$PWD/build/node_modules" >/dev/null
cmake --build build/release -j"$(nproc)" --target graph-korvish
exec build/release/tools/cli/graph-korvish demo "$@"
