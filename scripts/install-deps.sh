#!/usr/bin/env bash
# Installs the build and test dependencies with apt-get; silent when all are there.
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
# fall back to Debian's when there is none at all.
command -v python3 >/dev/null || missing+=(python3)
pip_pytest=0
if ! python3 -m pytest --version >/dev/null 2>&1; then
  if [[ "$(command -v python3 || echo /usr/bin/python3)" == /usr/bin/python3 ]]; then
    missing+=(python3-pytest)
  else
    pip_pytest=1
  fi
fi
command -v go >/dev/null || [[ -x /usr/local/go/bin/go ]] || missing+=(golang-go)
command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if ((pip_pytest)); then
  python3 -m pip install -q pytest
fi
# The JavaScript packages of package-lock.json (the report's d3, the browser
# test's driver), once per version of the lock file.
"$(dirname "$0")/install-node-modules.sh"
exit 0
