#!/usr/bin/env bash
# The capacity figures of docs/operations.md: one SQLite server, then PostgreSQL with 1, 2 and 4
# instances, each searched from a few thousand players up. Everything on loopback, stopped at the end.
#
#   bench/capacity/run-figures.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
cmake --build "$build" --target rewards-capacity > /dev/null
run() {
  echo "== $*"
  timeout 1500 "$build/bench/capacity/rewards-capacity" --seconds "$seconds" "$@" | grep -v '^  made'
}
run --engine sqlite --players 10000,20000,40000,70000,100000
run --engine postgresql --instances 1 --players 2000,5000,10000,20000,40000
run --engine postgresql --instances 2 --players 5000,10000,20000,40000,70000
run --engine postgresql --instances 4 --players 5000,10000,20000,40000,70000
