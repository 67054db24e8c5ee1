#!/usr/bin/env bash
# The capacity figures of docs/operations.md: one SQLite server, then PostgreSQL with 1, 2 and 4
# instances, each searched over a few player counts. Everything on loopback, stopped at the end.
# Each step's play holds the shared benchmark lock (about a minute: two cycles of warm-up and the
# measured seconds); players are made outside it. The servers, the database and the players run at
# nice -10 while they play, ahead of whatever else the machine runs (needs the right to; NICE=0
# to leave them be).
#
#   bench/capacity/run-figures.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-30}
cmake --build "$build" --target rewards-capacity > /dev/null
run() {
  echo "== $*"
  timeout 2400 "$build/bench/capacity/rewards-capacity" --seconds "$seconds" --lock "${LOCK:-/tmp/bench.lock}" \
    --nice "${NICE:--10}" "$@" | grep -v '^  made'
}
run --engine sqlite --players "${SQLITE_PLAYERS:-20000,30000,40000,50000,70000,100000}"
run --engine postgresql --instances 1 --players "${PG1_PLAYERS:-2500,5000,7500,10000,15000}"
run --engine postgresql --instances 2 --players "${PG2_PLAYERS:-5000,10000,15000,20000,30000}"
run --engine postgresql --instances 4 --players "${PG4_PLAYERS:-5000,10000,15000,20000,30000}"
