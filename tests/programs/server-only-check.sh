#!/usr/bin/env bash
# A build of the server alone (-DREWARDS_BUILD_APP=OFF) configures without SDL2 and has the server
# but not the app among its targets. Configure only: the compile is the same as the full build's.
#
#   tests/programs/server-only-check.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "server-only-check: $*" >&2; exit 1; }
output=$(cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$2" \
           -DREWARDS_BUILD_APP=OFF -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON 2>&1) || fail "configure failed: $output"
# CMake names a CMAKE_DISABLE_FIND_PACKAGE_* the project never used: SDL2 was not looked for.
grep -q "CMAKE_DISABLE_FIND_PACKAGE_SDL2" <<<"$output" || fail "the server-only build looks for SDL2"
targets=$(cmake --build "$tree" --target help)
grep -q '^rewards-server:' <<<"$targets" || fail "no rewards-server target"
if grep -q '^rewards-app:' <<<"$targets"; then fail "the server-only build has the app"; fi
echo "server-only-check: ok"
