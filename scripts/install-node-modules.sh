#!/usr/bin/env bash
# Installs the JavaScript packages pinned in package-lock.json into
# node_modules/ with `npm ci`: d3, which the build compiles into the tool's
# HTML report, and playwright-core and pngjs for the browser test. Silent and
# quick when node_modules already matches the lock file. Nothing else fetches
# packages: the build only reads node_modules/.
set -euo pipefail
cd "$(dirname "$0")/.."

stamp=node_modules/.graph-korvish-lock
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! npm ci --no-audit --no-fund --loglevel=error >/dev/null 2>"$log"; then
  echo "install-node-modules: npm ci failed:" >&2
  cat "$log" >&2
  exit 1
fi
echo "$want" >"$stamp"
