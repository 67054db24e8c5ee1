#!/usr/bin/env bash
# The load figures of README.md: 1, 64 and 256 players for 20 s each on SQLite and PostgreSQL, with
# one and two server instances. Usage: bench/players/run-figures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
build=${1:-build/release}
out=${2:-$build/player-figures}
program="$build/bench/players/rewards-players"
[ -x "$program" ] || { echo "build it first: cmake --build $build --target rewards-players" >&2; exit 2; }
mkdir -p "$out"
status=0
for engine in sqlite postgresql; do
  for instances in 1 2; do
    for players in 1 64 256; do
      name="$engine-$instances-$players"
      echo "=== $name"
      "$program" --engine "$engine" --instances "$instances" --players "$players" --seconds "${SECONDS_PER_RUN:-20}" \
        --json "$out/$name.json" | tee "$out/$name.txt" || status=1
    done
  done
done
exit $status
