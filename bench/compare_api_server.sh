#!/usr/bin/env bash
# HTTP API speed of `ardvex serve` against llama.cpp's own llama-server, built
# from the same tree, on the same generated models with the same threads:
#   - one-token chat completions per second (wrk, 1 and 4 connections),
#   - 16-input embeddings calls per second (wrk, 1 connection),
#   - time to the first streamed byte and to the first streamed text of a
#     chat completion (bench/stream_latency.py, median of new connections).
#   bench/compare_api_server.sh [BUILD_DIR] [THREADS] [SECONDS]
# Needs `scripts/bootstrap --bench` once (wrk, hyperfine, llama-server) and a
# built tree (cmake --build build). Not a test: prints a table with the ratio
# ardvex / llama-server (above 1 is better for rates, below 1 for times).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-4}
seconds=${3:-10}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
chat_model="$build/test-models/tiny-qwen2.gguf"
embed_model="$build/test-models/tiny-bert.gguf"
stream_requests=50

command -v wrk >/dev/null && [[ -x "$llama_server" ]] || {
  echo "run scripts/bootstrap --bench first (wrk and llama-server are missing)" >&2
  exit 1
}
cmake --build "$build" --target ardvex ardvex_test_models >/dev/null

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"

wait_healthy() {  # PORT LOG
  for _ in $(seq 1 300); do
    curl -sf -H "Authorization: Bearer $key" "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up:" >&2
  tail -20 "$2" >&2
  exit 1
}

# Both servers hold one sequence: ardvex has one worker, llama-server one slot.
# Each start sets server_port; no subshell, so the pid stays in pids.
start_llama_server() {  # MODEL [EXTRA ARGS...]
  local model=$1 port
  shift
  port=$(free_port)
  "$llama_server" -m "$model" -t "$threads" -tb "$threads" -c 2048 -np 1 --host 127.0.0.1 --port "$port" \
    --api-key "$key" "$@" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
}

start_ardvex() {  # MODEL
  local model=$1 home port=""
  home=$(mktemp -d "$work/home.XXXX")
  HOME="$home" ARDVEX_INFERENCE_THREADS="$threads" ARDVEX_LOG=warn \
    "$build/bin/ardvex" serve --port 0 --model "$model" >"$home/serve.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do
    port=$(jq -r '.port // empty' "$home/.ardvex/serve.pid" 2>/dev/null || true)
    [[ -n "$port" && "$port" != 0 ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { tail -20 "$home/serve.log" >&2; exit 1; }
  wait_healthy "$port" "$home/serve.log"
  server_port=$port
}

# The two servers never run a workload at the same time.
stop_servers() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

cat >"$work/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = io.open(os.getenv("BENCH_BODY")):read("*a")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("BENCH_KEY")
EOF

# Requests per second; refuses a run with failed answers.
wrk_rate() {  # PORT PATH BODY_FILE CONNECTIONS
  local out
  out=$(BENCH_BODY="$3" BENCH_KEY="$key" wrk -t1 -c"$4" -d"${seconds}s" -s "$work/post.lua" "http://127.0.0.1:$1$2")
  if grep -q -E 'Non-2xx|Socket errors' <<<"$out"; then
    echo "failed requests during the wrk run on port $1$2:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# Median milliseconds to the first byte and to the first text of a streamed answer.
stream_latency() {  # PORT BODY_FILE
  python3 "$root/bench/stream_latency.py" "$1" "$key" "$2" "$stream_requests"
}

warm_up() {  # PORT PATH BODY_FILE
  for _ in 1 2 3; do
    curl -sf -o /dev/null -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
      --data-binary "@$3" "http://127.0.0.1:$1$2" || { echo "warm-up request to port $1$2 failed" >&2; exit 1; }
  done
}

echo '{"messages":[{"role":"user","content":"Hello"}],"max_tokens":1,"temperature":0}' >"$work/chat.json"
echo '{"messages":[{"role":"user","content":"Hello"}],"max_tokens":16,"temperature":0,"stream":true}' \
  >"$work/stream.json"
python3 - "$work/embed.json" <<'EOF'
import json, sys
inputs = [f"sentence number {i} about local models and their speed" for i in range(16)]
json.dump({"input": inputs}, open(sys.argv[1], "w"))
EOF

measure_chat() {  # NAME START_FUNCTION [SERVER ARGS...]; fills results[NAME.*]
  local name=$1 start=$2
  shift 2
  $start "$chat_model" "$@"
  warm_up "$server_port" /v1/chat/completions "$work/chat.json"
  results[$name.chat1]=$(wrk_rate "$server_port" /v1/chat/completions "$work/chat.json" 1)
  results[$name.chat4]=$(wrk_rate "$server_port" /v1/chat/completions "$work/chat.json" 4)
  read -r "results[$name.first_byte]" "results[$name.first_text]" \
    < <(stream_latency "$server_port" "$work/stream.json")
  stop_servers
}

measure_embed() {  # NAME START_FUNCTION [SERVER ARGS...]
  local name=$1 start=$2
  shift 2
  $start "$embed_model" "$@"
  warm_up "$server_port" /v1/embeddings "$work/embed.json"
  results[$name.embed]=$(wrk_rate "$server_port" /v1/embeddings "$work/embed.json" 1)
  stop_servers
}

# The main rows sample alike: llama-server is given ardvex's default
# repetition penalty (1.1 over the last 64 tokens). The extra rows show
# llama-server with its own default, no penalty, which is less work.
declare -A results
measure_chat llama start_llama_server --repeat-penalty 1.1 --repeat-last-n 64
measure_chat llama_plain start_llama_server
measure_embed llama start_llama_server --embeddings
measure_chat ardvex start_ardvex
measure_embed ardvex start_ardvex

echo "threads: $threads, $seconds s per rate, $stream_requests streamed requests, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-42s | %12s | %12s | %6s |\n' test "llama-server" ardvex ratio
printf '|--------------------------------------------|--------------|--------------|--------|\n'
row() {  # LABEL KEY [REFERENCE]
  local l=${results[${3:-llama}.$2]} a=${results[ardvex.$2]}
  printf '| %-42s | %12.1f | %12.1f | %6.3f |\n' "$1" "$l" "$a" "$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')"
}
row "one-token chat/s, 1 connection" chat1
row "one-token chat/s, 4 connections" chat4
row "  same, llama-server without penalty, 1 c." chat1 llama_plain
row "  same, llama-server without penalty, 4 c." chat4 llama_plain
row "16-input embeddings/s, 1 connection" embed
row "first streamed byte, ms (median)" first_byte
row "first streamed text, ms (median)" first_text
