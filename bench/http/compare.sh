#!/usr/bin/env bash
# Read-once, the wallet function, durable set and the verified spin at 1 and 64 connections, side by
# side in one run: this build's rewards-server, an earlier rewards-server (a binary, or a commit built
# into a temporary directory), and redis (GET; SET with persistence off and SET with every write
# flushed, appendfsync always) through redis-benchmark. Everything listens on loopback, on ports below
# the kernel's ephemeral range, and is stopped at the end.
#
#   bench/http/compare.sh [--build DIR] [--earlier BINARY | --earlier-commit REV] [--seconds N]
#                         [--database sqlite|postgresql] [--operations read,wallet,set,spin]
#                         [--connections 1,64]
#
# --operations and --connections pick a part of the run (all of it takes a few minutes; a part, such
# as --operations read,set --connections 64, fits in one short hold of the shared bench lock).
#
# Both servers are driven by bench_http_load (an epoll client, REWARDS_BENCH_CLIENT_LOOPS loops, 8
# by default); redis-benchmark runs with as many threads. The client's own ceiling (the same requests
# against a server that answers at once) is printed beside the figures, and cpu_us, the server's
# CPU time per answered request (what other load on the machine distorts least).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/release
earlier=""
earlier_commit=""
seconds=5
database=sqlite
operations=read,wallet,set,spin
connections=1,64
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --earlier) earlier=$2; shift 2 ;;
    --earlier-commit) earlier_commit=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --database) database=$2; shift 2 ;;
    --operations) operations=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

loops=${REWARDS_BENCH_CLIENT_LOOPS:-8}
work=$(mktemp -d)
redis_pid=""
stop_redis() {
  if [ -n "$redis_pid" ]; then kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; fi
  redis_pid=""
}
cleanup() {
  stop_redis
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

benches=""
for op in ${operations//,/ }; do
  case "$op" in
    read) benches+="|ReadOnce" ;;
    wallet) benches+="|Wallet" ;;
    set) benches+="|Set" ;;
    spin) benches+="|VerifiedSpin" ;;
    *) echo "unknown operation $op" >&2; exit 2 ;;
  esac
done
benches=${benches#|}
conns_filter="(${connections//,/|})"

run_server() {  # label, binary (empty: this build's)
  local out="$work/$1.json"
  # The client's ceiling is measured at 64 connections, with this build's run.
  local filter="BM_((${benches})/connections:${conns_filter}/|ClientCeiling/)"
  [ -n "$2" ] && filter="BM_(${benches})/connections:${conns_filter}/"
  REWARDS_BENCH_SECONDS=$seconds REWARDS_BENCH_SERVER=$2 REWARDS_BENCH_CLIENT_LOOPS=$loops \
    REWARDS_BENCH_DATABASE=$database \
    "$build/bench/http/bench_http_load" --benchmark_filter="$filter" --benchmark_format=json > "$out" 2> "$work/$1.err" ||
    { cat "$work/$1.err"; exit 1; }
}
run_server current ""
if [ -n "$earlier" ]; then run_server earlier "$earlier"; fi

# A free loopback port below the ephemeral range, so no outgoing connection of the load can hold it.
quiet_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randint(max(1024, low - 12000), low - 1)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port)); print(port); break
    except OSError:
        pass
    finally:
        s.close()
PY
}

run_redis() {  # label, persistence arguments...
  local label=$1; shift
  local port; port=$(quiet_port)
  mkdir -p "$work/redis-$label"
  redis-server --bind 127.0.0.1 --port "$port" --save "" --dir "$work/redis-$label" "$@" --daemonize no \
    > "$work/redis-$label.log" 2>&1 &
  redis_pid=$!
  for _ in $(seq 50); do redis-cli -p "$port" ping > /dev/null 2>&1 && break; sleep 0.1; done
  for c in ${connections//,/ }; do
    n=$(( c == 1 ? 20000 * seconds : 100000 * seconds ))
    redis-benchmark -h 127.0.0.1 -p "$port" -t "$redis_tests" -c "$c" -n "$n" --threads "$loops" --csv \
      | tail -n +2 | sed "s/^/$label,$c,/" >> "$work/redis.csv"
  done
  stop_redis
}

redis_tests=""
[[ ",$operations," == *,read,* ]] && redis_tests=get
[[ ",$operations," == *,set,* ]] && redis_tests=${redis_tests:+$redis_tests,}set
if [ -n "$redis_tests" ] && command -v redis-server > /dev/null && command -v redis-benchmark > /dev/null; then
  run_redis plain --appendonly no
  if [[ ",$redis_tests," == *,set,* ]]; then
    redis_tests=set run_redis fsync --appendonly yes --appendfsync always
  fi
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
        op = {"BM_ReadOnce": "read", "BM_Wallet": "wallet", "BM_Set": "set", "BM_VerifiedSpin": "spin",
              "BM_ClientCeiling": "ceiling"}[b["name"].split("/")[0]]
        conns = int(b["name"].split("connections:")[1].split("/")[0])
        rows[(label, op, conns)] = (b.get("items_per_second", 0), b.get("p50_ms", 0), b.get("p99_ms", 0),
                                    b.get("server_cpu_us"))
load("current"); load("earlier")
path = os.path.join(work, "redis.csv")
if os.path.exists(path):
    for r in csv.reader(open(path)):
        label, conns, test, rps, p50, p99 = r[0], int(r[1]), r[2], float(r[3]), float(r[6]), float(r[8])
        if test == "GET" and label == "plain":
            rows[("redis", "read", conns)] = (rps, p50, p99, None)
        elif test == "SET":
            rows[("redis", "set" if label == "plain" else "fsyncset", conns)] = (rps, p50, p99, None)
print(f"{'server':<9} {'operation':<32} {'conns':>5} {'requests/s':>11} {'p50_ms':>8} {'p99_ms':>8} {'cpu_us':>7}")
names = {"read": "read-once / GET", "wallet": "wallet function", "set": "durable set / SET (no fsync)",
         "fsyncset": "SET, appendfsync always", "spin": "verified spin",
         "ceiling": "client ceiling (canned answers)"}
for label in ("current", "earlier", "redis"):
    for op in ("read", "wallet", "set", "fsyncset", "spin", "ceiling"):
        for conns in (1, 64):
            if (label, op, conns) in rows:
                rps, p50, p99, cpu = rows[(label, op, conns)]
                cpu = f"{cpu:>7.1f}" if cpu else f"{'':>7}"
                print(f"{label:<9} {names[op]:<32} {conns:>5} {rps:>11.0f} {p50:>8.3f} {p99:>8.3f} {cpu}")
for op, against, goal in (("read", "read", 1.0), ("set", "set", 0.8), ("set", "fsyncset", 1.5)):
    for label in ("current", "earlier"):
        if (label, op, 64) in rows and ("redis", against, 64) in rows:
            ratio = rows[(label, op, 64)][0] / rows[("redis", against, 64)][0]
            print(f"{label} {op} at 64 connections: {ratio:.2f}x redis {names[against]} (goal {goal}x)")
PY
