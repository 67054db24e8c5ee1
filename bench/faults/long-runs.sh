#!/usr/bin/env bash
# The fault tests at full length: 1,000 app kills during overlapping saves and 20 server kills per
# storage engine (the suite runs the app kills 50 times). Usage: bench/faults/long-runs.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
tests="$build/tests/faults/fault_tests"
[ -x "$tests" ] || { echo "build $tests first (cmake --build $build --target fault_tests)" >&2; exit 2; }
export REWARDS_BINARY_DIR="$PWD/$build"
REWARDS_APP_KILLS=${REWARDS_APP_KILLS:-1000} REWARDS_SERVER_KILLS=${REWARDS_SERVER_KILLS:-20} \
  "$tests" --gtest_filter='AppKill.*:Engines/ServerKill.*:Engines/CashoutRace.*:DiskFull.*:DroppedConnection.*'
