#!/usr/bin/env bash
# Installs the JavaScript packages pinned in package-lock.json with `npm ci`
# into FOLDER/node_modules (default: build/node_modules of the checkout): d3,
# which the build compiles into the tool's HTML report, and playwright-core
# and pngjs for the browser test. The build reads them from the folder that
# GRAPH_KORVISH_NODE_MODULES names (default: the build folder's
# node_modules), so the checkout itself is never written and may be
# read-only. Silent and quick when the folder already matches the lock file.
# Nothing else fetches packages: the build only reads the folder.
#   scripts/install-node-modules.sh [FOLDER]
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$checkout/build}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

stamp=$folder/node_modules/.graph-korvish-lock
want=$(sha256sum "$checkout/package-lock.json" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
# npm ci installs what package.json and package-lock.json of the folder it
# runs in name, with that folder's .npmrc.
cp "$checkout/package.json" "$checkout/package-lock.json" "$checkout/.npmrc" "$folder/"
export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error >/dev/null 2>"$log"); then
  echo "install-node-modules: npm ci in $folder failed:" >&2
  cat "$log" >&2
  exit 1
fi
echo "$want" >"$stamp"
