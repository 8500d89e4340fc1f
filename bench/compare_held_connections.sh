#!/usr/bin/env bash
# /health latency and the start of a chat completion while 256 idle
# keep-alive connections and 64 slowloris connections (a header line every
# 4.5 s) are held open, for `ardvex serve` and llama.cpp's llama-server on the
# same tiny model (bench/held_connections.py does the clients).
#   bench/compare_held_connections.sh [BUILD_DIR] [IDLE] [SLOW]
# Needs a built tree; llama-server from `scripts/bootstrap --bench` (its
# column is left out when it is missing). Not a test: prints a table with the
# ratio ardvex / llama-server (below 1 is better for times).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
idle=${2:-256}
slow=${3:-64}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
model="$build/test-models/tiny-qwen2.gguf"

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"
wait_healthy() {  # PORT
  for _ in $(seq 1 300); do
    curl -sf "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}
stop_servers() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

home=$(mktemp -d "$work/home.XXXX")
HOME="$home" ARDVEX_LOG=warn "$build/bin/ardvex" serve --port 0 --model "$model" >"$home/serve.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 300); do
  port=$(jq -r '.port // empty' "$home/.ardvex/serve.pid" 2>/dev/null || true)
  [[ -n "$port" && "$port" != 0 ]] && break
  sleep 0.1
done
wait_healthy "$port"
read -r a_p50 a_p99 a_fail a_chat a_alive < <(python3 "$root/bench/held_connections.py" "$port" "$key" "$idle" "$slow")
stop_servers

l_p50=- l_p99=- l_fail=- l_chat=- l_alive=-
if [[ -x "$llama_server" ]]; then
  port=$(free_port)
  "$llama_server" -m "$model" -c 2048 -np 1 --host 127.0.0.1 --port "$port" --api-key "$key" \
    >"$work/llama-server.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port"
  read -r l_p50 l_p99 l_fail l_chat l_alive < <(python3 "$root/bench/held_connections.py" "$port" "$key" "$idle" "$slow")
  stop_servers
fi

ratio() { [[ "$2" == - || "$2" == 0* ]] && echo - || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-34s %12s %12s %8s\n' "with $idle idle + $slow slow held" ardvex llama-server ratio
printf '%-34s %12s %12s %8s\n' "/health p50 (ms)" "$a_p50" "$l_p50" "$(ratio "$a_p50" "$l_p50")"
printf '%-34s %12s %12s %8s\n' "/health p99 (ms)" "$a_p99" "$l_p99" "$(ratio "$a_p99" "$l_p99")"
printf '%-34s %12s %12s %8s\n' "/health failed probes" "$a_fail" "$l_fail" -
printf '%-34s %12s %12s %8s\n' "chat first byte (ms, -1 = none)" "$a_chat" "$l_chat" "$(ratio "$a_chat" "$l_chat")"
printf '%-34s %12s %12s %8s\n' "idle connections still served" "$a_alive" "$l_alive" -
