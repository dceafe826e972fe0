#!/usr/bin/env bash
# Private FerretDB (SQLite backend) for tests, benchmarks and the demo.
#   test-server.sh start DIR   -> prints mongodb://127.0.0.1:PORT/ (also in DIR/uri)
#   test-server.sh stop DIR    -> kills it at once and waits until it is gone
# Its store is scratch: a stop is SIGKILL, with no graceful shutdown to wait
# for (SQLite keeps every committed write, so a start on the same DIR finds
# the data again). Commits go to the kernel without a flush to the disk
# (synchronous off): a killed server loses nothing, a crash of the machine
# may lose the store, and loading the Brown sample takes 0.75x the time.
set -euo pipefail

CACHE="${GRAPH_KORVISH_CACHE:-$HOME/.cache/graph_korvish}"
FERRETDB="${FERRETDB:-$CACHE/bin/ferretdb}"

# The Go collector's heap target (Go's default is 100). On two cores, with
# the Brown sample, 400 reads it in 0.88x the time of 100 (a bare cursor;
# 0.93x through the extraction job; 0.77x the server's CPU) and runs the demo
# in 0.86x, for a peak of 160 MB instead of 90 MB; 800 gains nothing more on
# the demo for 250 MB (README, "Tests, benchmarks and demos"). The caller's
# GOGC wins; GOMAXPROCS is Go's own (the CPUs the server may run on).
export GOGC="${GOGC:-400}"

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
cmd=$1
dir=$2

alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

# No process any more, or a zombie that its parent has still to reap.
gone() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# The pid of DIR's server, only while that process still serves DIR: a pid
# file left by a server that died may name another process by now.
server_pid() {
  [[ -f "$dir/pid" ]] || return 1
  local pid args
  pid=$(cat "$dir/pid")
  alive "$pid" || return 1
  args=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $'\n'$args$'\n' == *$'\n'"--state-dir=$dir/state"$'\n'* ]] && echo "$pid"
}

stop() {
  [[ -d "$dir" ]] || return 0
  dir=$(cd "$dir" && pwd)
  local pid
  if pid=$(server_pid); then
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 500); do gone "$pid" && break; sleep 0.01; done
    gone "$pid" || { echo "test-server: FerretDB (pid $pid) did not end after SIGKILL" >&2; exit 1; }
  fi
  rm -f "$dir/pid"
}

start() {
  [[ -x "$FERRETDB" ]] || { echo "test-server: $FERRETDB missing (run $(dirname "$0")/install-ferretdb.sh)" >&2; exit 1; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # A server left over from an earlier start of the same DIR would hold the db.
  stop
  mkdir -p "$dir/db" "$dir/state"
  local log="$dir/ferretdb.log" pid port=""
  : >"$log"  # there before the server opens it, for the wait below
  # Port 0: the kernel gives a free port, so no other program can take it
  # between a probe and the bind; the server names it in its log once it
  # listens. No telemetry and no debug HTTP listener: runs offline, and
  # several servers can run side by side. No flush a commit (see above).
  "$FERRETDB" --handler=sqlite --sqlite-url="file:$dir/db/?_pragma=synchronous(off)" --state-dir="$dir/state" \
    --telemetry=disable --debug-addr=- --listen-addr=127.0.0.1:0 \
    >"$log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/pid"
  local deadline=$((SECONDS + 30)) text
  while ((SECONDS < deadline)); do
    text=$(<"$log")
    if [[ $text =~ Listening\ on\ TCP\ 127\.0\.0\.1:([0-9]+) ]]; then
      port=${BASH_REMATCH[1]}
      break
    fi
    alive "$pid" || break
    sleep 0.01
  done
  if [[ -n "$port" ]]; then
    echo "mongodb://127.0.0.1:$port/" | tee "$dir/uri"
    return 0
  fi
  if alive "$pid"; then
    stop
    echo "test-server: FerretDB did not listen within 30 s; log tail:" >&2
  else
    rm -f "$dir/pid"
    echo "test-server: FerretDB exited at start; log tail:" >&2
  fi
  tail -n 20 "$log" >&2
  exit 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
