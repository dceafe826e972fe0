#!/usr/bin/env bash
# Builds FerretDB (the MongoDB-compatible test server) into "$CACHE/bin".
# Quiet when the right version is already there.
set -euo pipefail

VERSION=v1.24.2
MODULE=github.com/FerretDB/FerretDB
CACHE="${GRAPH_KORVISH_CACHE:-$HOME/.cache/graph_korvish}"
BIN="$CACHE/bin/ferretdb"

if [[ -x "$BIN" ]] && "$BIN" --version 2>/dev/null | grep -q "version: $VERSION\$"; then
  exit 0
fi

[[ -x /usr/local/go/bin/go ]] && PATH="$PATH:/usr/local/go/bin"
command -v go >/dev/null || { echo "install-ferretdb: go not found (run scripts/install-deps.sh)" >&2; exit 1; }
# FerretDB $VERSION needs Go >= 1.24; never let go fetch a toolchain by itself.
export GOTOOLCHAIN=local
gov=$(go env GOVERSION | sed 's/^go//')
if ! printf '1.24\n%s\n' "$gov" | sort -V -C; then
  echo "install-ferretdb: Go $gov is too old, FerretDB $VERSION needs Go >= 1.24" >&2
  exit 1
fi

# A plain `go install $MODULE/cmd/ferretdb@$VERSION` gives a binary that panics
# at start-up: the module zip lacks build/version/version.txt. So build from a
# copy of the module source with that file filled in.
echo "install-ferretdb: building FerretDB $VERSION (takes a few minutes the first time)" >&2
export GOFLAGS="${GOFLAGS:-} -buildvcs=false"
dir=$(go mod download -json "$MODULE@$VERSION" | sed -n 's/^[[:space:]]*"Dir": "\(.*\)",\{0,1\}$/\1/p')
[[ -n "$dir" && -d "$dir" ]] || { echo "install-ferretdb: could not download $MODULE@$VERSION" >&2; exit 1; }

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cp -R "$dir/." "$work/"
chmod -R u+w "$work"
echo "$VERSION" > "$work/build/version/version.txt"

mkdir -p "$CACHE/bin"
(cd "$work" && go build -trimpath -o "$BIN.tmp" ./cmd/ferretdb)
mv -f "$BIN.tmp" "$BIN"
"$BIN" --version | grep -q "version: $VERSION\$" || { echo "install-ferretdb: built binary reports a wrong version" >&2; exit 1; }
