#!/usr/bin/env bash
# /v1/embeddings speed of `ardvex serve` against llama.cpp's own
# `llama-server --embedding`, built from the same tree, on the same generated
# tiny BERT file with the same threads: requests per second (wrk, one
# connection) at 1, 8 and 64 short inputs per request.
#   bench/compare_embeddings.sh [BUILD_DIR] [THREADS] [SECONDS] [ROUNDS]
# Needs `scripts/bootstrap --bench` once (wrk, llama-server) and a built tree.
# Not a test: prints a table with the ratio ardvex / llama-server (above 1 is
# better). llama-server keeps its own defaults apart from the model, threads
# and address (its slots let it decode several inputs at once, as ardvex
# does). The servers take turns ROUNDS times and the median of the rounds is
# shown: on a shared machine the load moves during a run, so the load average
# is printed before and after.
# BENCH_SERVER_CORES pins both servers to the same processors (a taskset list,
# THREADS of them, say) and BENCH_CLIENT_CORES pins wrk to others; unset,
# nothing is pinned.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
seconds=${3:-5}
rounds=${4:-3}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
embed_model="$build/test-models/tiny-bert.gguf"
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}
sizes=(1 8 64)
pin=()
[[ -n ${BENCH_SERVER_CORES:-} ]] && pin=(taskset -c "$BENCH_SERVER_CORES")
client_pin=()
[[ -n ${BENCH_CLIENT_CORES:-} ]] && client_pin=(taskset -c "$BENCH_CLIENT_CORES")

command -v wrk >/dev/null && [[ -x "$llama_server" ]] || {
  echo "run scripts/bootstrap --bench first (wrk and llama-server are missing)" >&2
  exit 1
}
cmake --build "$build" --target ardvex ardvex_test_models >/dev/null

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"
home=$(mktemp -d "$work/home.XXXX")

start_llama_server() {
  local port
  port=$(free_port)
  ${pin[@]+"${pin[@]}"} "$llama_server" -m "$embed_model" -t "$threads" -tb "$threads" --embedding --host 127.0.0.1 \
    --port "$port" --api-key "$key" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}

for n in "${sizes[@]}"; do
  python3 - "$work/embed-$n.json" "$n" <<'PY'
import json, sys
inputs = [f"sentence number {i} about local models and their speed" for i in range(int(sys.argv[2]))]
json.dump({"input": inputs}, open(sys.argv[1], "w"))
PY
done

declare -A samples  # SERVER.SIZE -> rates of the rounds, space-separated

# Every size on one server; each answer is checked to hold one vector per input first.
measure() {  # SERVER
  local n count
  for n in "${sizes[@]}"; do
    count=$(curl -sf -H "$auth" -H 'Content-Type: application/json' --data-binary "@$work/embed-$n.json" \
      "http://127.0.0.1:$server_port/v1/embeddings" | jq '.data | length')
    [[ $count == "$n" ]] || { echo "$1 answered $count vectors for $n inputs" >&2; exit 1; }
    samples[$1.$n]+="$(wrk_rate /v1/embeddings "$work/embed-$n.json" 1) "
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq 1 "$rounds"); do
  start_llama_server
  measure llama
  stop_servers
  start_ardvex "$embed_model"
  measure ardvex
  stop_servers
done

echo "threads: $threads, servers on cores ${BENCH_SERVER_CORES:-any}, wrk on cores ${BENCH_CLIENT_CORES:-any}," \
  "$seconds s per wrk rate, median of $rounds rounds (servers alternating);" \
  "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-36s | %12s | %12s | %6s |\n' "embeddings requests/s, 1 connection" "llama-server" ardvex ratio
printf '|--------------------------------------|--------------|--------------|--------|\n'
for n in "${sizes[@]}"; do
  l=$(median "${samples[llama.$n]}")
  a=$(median "${samples[ardvex.$n]}")
  printf '| %-36s | %12.1f | %12.1f | %6.3f |\n' "$n input(s) per request" "$l" "$a" \
    "$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')"
done
