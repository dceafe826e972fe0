#!/usr/bin/env bash
# Private FerretDB (SQLite backend) for tests and the demo.
#   test-server.sh start DIR   -> prints mongodb://127.0.0.1:PORT/ (also in DIR/uri)
#   test-server.sh stop DIR
set -euo pipefail

CACHE="${GRAPH_KORVISH_CACHE:-$HOME/.cache/graph_korvish}"
FERRETDB="${FERRETDB:-$CACHE/bin/ferretdb}"

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
cmd=$1
dir=$2

alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop() {
  [[ -f "$dir/pid" ]] || return 0
  local pid
  pid=$(cat "$dir/pid")
  if alive "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then kill -9 "$pid" 2>/dev/null || true; sleep 0.2; fi
  fi
  rm -f "$dir/pid"
}

start() {
  [[ -x "$FERRETDB" ]] || { echo "test-server: $FERRETDB missing (run scripts/install-ferretdb.sh)" >&2; exit 1; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # A server left over from an earlier start of the same DIR would hold the db.
  stop
  mkdir -p "$dir/db" "$dir/state"
  local log="$dir/ferretdb.log" port pid tries
  for tries in 1 2 3; do
    port=$(free_port)
    # No telemetry and no debug HTTP listener: runs offline, and several
    # servers can run side by side.
    "$FERRETDB" --handler=sqlite --sqlite-url="file:$dir/db/" --state-dir="$dir/state" \
      --telemetry=disable --debug-addr=- --listen-addr="127.0.0.1:$port" \
      >"$log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/pid"
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
      if ! alive "$pid"; then break; fi
      if port_open "$port"; then
        echo "mongodb://127.0.0.1:$port/" | tee "$dir/uri"
        return 0
      fi
      sleep 0.1
    done
    if alive "$pid"; then
      stop
      echo "test-server: FerretDB did not listen on 127.0.0.1:$port within 30 s; log tail:" >&2
      tail -n 20 "$log" >&2
      exit 1
    fi
    rm -f "$dir/pid"
    # The port may have been taken between probing and binding: try another.
    grep -q "address already in use" "$log" && [[ $tries -lt 3 ]] && continue
    echo "test-server: FerretDB exited at start; log tail:" >&2
    tail -n 20 "$log" >&2
    exit 1
  done
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
