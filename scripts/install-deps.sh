#!/usr/bin/env bash
# Installs the build and test dependencies with apt-get, and the JavaScript
# packages into FOLDER/node_modules (default build/node_modules); silent when
# all are there.
#   scripts/install-deps.sh [FOLDER]
set -euo pipefail

# libcairo2-dev and fonts-dejavu-core draw the tool's PNG heat maps; chromium
# runs the browser test of the HTML report.
pkgs=(build-essential cmake ninja-build pkg-config libmongoc-dev libbson-dev libpng-dev
      libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev netpbm
      libcairo2-dev fonts-dejavu-core chromium)

installed() { [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]; }

missing=()
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done

# Tools that may come from elsewhere (pyenv, an upstream Go or Node.js): only
# fall back to Debian's when there is none at all. The Python tests run in a
# virtual environment of their own (pip installs the package's extras into
# it): python3 needs venv and pip.
command -v python3 >/dev/null || missing+=(python3)
if ! python3 -m venv --help >/dev/null 2>&1 || ! python3 -m ensurepip --version >/dev/null 2>&1; then
  if [[ "$(command -v python3 || echo /usr/bin/python3)" == /usr/bin/python3 ]]; then
    missing+=(python3-venv python3-pip)
  fi
fi
command -v go >/dev/null || [[ -x /usr/local/go/bin/go ]] || missing+=(golang-go)
command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The JavaScript packages of package-lock.json (the report's d3, the browser
# test's driver), once per version of the lock file, into FOLDER/node_modules
# (default build/node_modules): configure with
# -DGRAPH_KORVISH_NODE_MODULES=FOLDER/node_modules unless FOLDER is the
# build folder.
"$(dirname "$0")/install-node-modules.sh" "$@"
exit 0
