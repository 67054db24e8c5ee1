#!/usr/bin/env bash
# The fault tests at full length: 1,000 kills of the saver program during overlapping saves, 1,000
# kills of the real rewards-app played through its console (about 45 minutes), 20 server kills per
# storage engine, and 1,000 simulated power cuts under the SQLite storage (the suite runs 50 app kills
# of each kind and 50 power cuts). Usage: bench/faults/long-runs.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
tests="$build/tests/faults/fault_tests"
backend="$build/tests/backend/backend_tests"
for t in "$tests" "$backend"; do
  [ -x "$t" ] || { echo "build $t first (cmake --build $build --target fault_tests backend_tests)" >&2; exit 2; }
done
export REWARDS_BINARY_DIR="$PWD/$build"
REWARDS_APP_KILLS=${REWARDS_APP_KILLS:-1000} REWARDS_SERVER_KILLS=${REWARDS_SERVER_KILLS:-20} \
  "$tests" --gtest_filter='AppKill.*:Engines/ServerKill.*:Engines/CashoutRace.*:DiskFull.*:DroppedConnection.*'
REWARDS_POWER_LOSSES=${REWARDS_POWER_LOSSES:-1000} "$backend" --gtest_filter='PowerLoss.*'
