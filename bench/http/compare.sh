#!/usr/bin/env bash
# Read-once, the wallet function and durable set at 1 and 64 connections, side by side in one
# run: this build's rewards-server, an earlier rewards-server (a binary, or a commit built into a
# temporary directory), and redis (GET, and SET with persistence off) through redis-benchmark. Everything
# listens on loopback and is stopped at the end.
#
#   bench/http/compare.sh [--build DIR] [--earlier BINARY | --earlier-commit REV] [--seconds N]
#
# Both servers are driven by bench_http_load (an epoll client with two event loops); redis-benchmark
# runs with --threads 2 to match.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/release
earlier=""
earlier_commit=""
seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --earlier) earlier=$2; shift 2 ;;
    --earlier-commit) earlier_commit=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
redis_pid=""
cleanup() {
  if [ -n "$redis_pid" ]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target bench_http_load rewards-server > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }

if [ -n "$earlier_commit" ]; then
  echo "building rewards-server at $earlier_commit ..." >&2
  mkdir -p "$work/earlier-src"
  git archive "$earlier_commit" | tar -x -C "$work/earlier-src"
  cmake -S "$work/earlier-src" -B "$work/earlier-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DREWARDS_BUILD_TESTS=OFF -DREWARDS_BUILD_BENCH=OFF -DREWARDS_BUILD_DESKTOP=OFF > "$work/earlier.log" 2>&1
  cmake --build "$work/earlier-build" --target rewards-server -j 6 >> "$work/earlier.log" 2>&1 ||
    { tail -30 "$work/earlier.log"; exit 1; }
  earlier="$work/earlier-build/programs/rewards-server/rewards-server"
fi

run_server() {  # label, binary (empty: this build's)
  local out="$work/$1.json"
  REWARDS_BENCH_SECONDS=$seconds REWARDS_BENCH_SERVER=$2 \
    "$build/bench/http/bench_http_load" --benchmark_filter='BM_(ReadOnce|Wallet|Set)/' --benchmark_format=json > "$out" 2> "$work/$1.err" ||
    { cat "$work/$1.err"; exit 1; }
}
run_server current ""
if [ -n "$earlier" ]; then run_server earlier "$earlier"; fi

if command -v redis-server > /dev/null && command -v redis-benchmark > /dev/null; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  redis-server --bind 127.0.0.1 --port "$port" --save "" --appendonly no --daemonize no \
    > "$work/redis.log" 2>&1 &
  redis_pid=$!
  for _ in $(seq 50); do redis-cli -p "$port" ping > /dev/null 2>&1 && break; sleep 0.1; done
  for c in 1 64; do
    n=$(( c == 1 ? 20000 * seconds : 100000 * seconds ))
    redis-benchmark -h 127.0.0.1 -p "$port" -t set,get -c "$c" -n "$n" --threads 2 --csv \
      | tail -n +2 | sed "s/^/$c,/" >> "$work/redis.csv"
  done
fi

python3 - "$work" <<'PY'
import csv, json, os, sys
work = sys.argv[1]
rows = {}
def load(label):
    path = os.path.join(work, label + ".json")
    if not os.path.exists(path):
        return
    for b in json.load(open(path))["benchmarks"]:
        op = {"BM_ReadOnce": "read", "BM_Wallet": "wallet"}.get(b["name"].split("/")[0], "set")
        conns = int(b["name"].split("connections:")[1].split("/")[0])
        rows[(label, op, conns)] = (b.get("items_per_second", 0), b.get("p50_ms", 0), b.get("p99_ms", 0))
load("current"); load("earlier")
path = os.path.join(work, "redis.csv")
if os.path.exists(path):
    for r in csv.reader(open(path)):
        conns, test, rps, p50, p99 = int(r[0]), r[1], float(r[2]), float(r[5]), float(r[7])
        rows[("redis", "read" if test == "GET" else "set", conns)] = (rps, p50, p99)
print(f"{'server':<9} {'operation':<24} {'conns':>5} {'requests/s':>11} {'p50_ms':>8} {'p99_ms':>8}")
names = {"read": "read-once / GET", "wallet": "wallet function", "set": "durable set / SET (no fsync)"}
for label in ("current", "earlier", "redis"):
    for op in ("read", "wallet", "set"):
        for conns in (1, 64):
            if (label, op, conns) in rows:
                rps, p50, p99 = rows[(label, op, conns)]
                print(f"{label:<9} {names[op]:<24} {conns:>5} {rps:>11.0f} {p50:>8.3f} {p99:>8.3f}")
for op, goal in (("read", 1.2), ("set", 0.5)):
    for label in ("current", "earlier"):
        if (label, op, 64) in rows and ("redis", op, 64) in rows:
            ratio = rows[(label, op, 64)][0] / rows[("redis", op, 64)][0]
            print(f"{label} {op} at 64 connections: {ratio:.2f}x redis (goal {goal}x)")
PY
