#!/usr/bin/env bash
# HTTP API speed of `ardvex serve` against llama.cpp's own llama-server, built
# from the same tree, on the same generated models with the same threads:
#   - one-token chat completions per second (wrk, 1 and 4 connections) on the
#     tiny model and on the 768×12 F16 model, ardvex both through the front
#     and at its runner directly,
#   - 16-input embeddings calls per second (wrk, 1 connection),
#   - time to the first streamed byte and to the first streamed text of a
#     chat completion (bench/stream_latency.py, median of new connections),
#   - streamed decode rate, text events per second once the first text has
#     arrived (bench/stream_rate.py), on both models: the tiny one after a
#     short prompt, the 768×12 one after a 512-word prompt; with the
#     repetition penalty off on both sides and with 1.1 over the last 64
#     tokens on both (ardvex's default; llama-server's default is off), next
#     to llama-bench's own decode rate at the same depth.
#   bench/compare_api_server.sh [BUILD_DIR] [THREADS] [SECONDS] [ROUNDS]
# Needs `scripts/bootstrap --bench` once (wrk, hyperfine, llama-server) and a
# built tree (cmake --build build). Not a test: prints a table with the ratio
# ardvex / llama-server (above 1 is better for rates, below 1 for times).
# The streamed rates are measured ROUNDS times, the servers taking turns, and
# the median is shown: on a shared machine the load moves during a run.
# ARDVEX_BIN names another ardvex binary to measure (an older build, say).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-4}
seconds=${3:-10}
rounds=${4:-3}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
llama_bench="$deps/llama-build/bin/llama-bench"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
chat_model="$build/test-models/tiny-qwen2.gguf"
big_model="$build/bench-models/bench-qwen2-768x12-f16.gguf"
embed_model="$build/test-models/tiny-bert.gguf"
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}
stream_requests=50
rate_requests=5

command -v wrk >/dev/null && [[ -x "$llama_server" ]] || {
  echo "run scripts/bootstrap --bench first (wrk and llama-server are missing)" >&2
  exit 1
}
cmake --build "$build" --target ardvex ardvex_test_models ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$big_model"

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"

# ardvex serves the models under library ids, so that the penalty can be set
# per model (`config model set`); one private HOME holds both.
home=$(mktemp -d "$work/home.XXXX")
ardvex_home() { HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" "$@" >/dev/null; }
ardvex_home import add "$chat_model" --id bench-tiny -y
ardvex_home import add "$big_model" --id bench-big -y
set_ardvex_penalty() {  # ID off|default
  if [[ $2 == off ]]; then
    ardvex_home config model set "$1" repeat-penalty 1
  else
    ardvex_home config model reset "$1" repeat-penalty
  fi
}

# Both servers hold one sequence: ardvex has one worker, llama-server one slot.
# Each start sets server_port and auth (the header a request carries); no
# subshell, so the pid stays in pids.
start_llama_server() {  # MODEL_FILE [EXTRA ARGS...]
  local model=$1 port
  shift
  port=$(free_port)
  "$llama_server" -m "$model" -t "$threads" -tb "$threads" -c 2048 -np 1 --host 127.0.0.1 --port "$port" \
    --api-key "$key" "$@" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}

# The runner process alone, as the front starts it: only the secret header
# lets a request in.
start_ardvex_runner() {  # MODEL_ID
  local model=$1 secret port=""
  secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  HOME="$home" ARDVEX_INFERENCE_THREADS="$threads" ARDVEX_LOG=warn ARDVEX_RUNNER_SECRET="$secret" \
    "$ardvex_bin" __runner --model "$model" >"$work/runner.out" 2>"$work/runner.log" &
  pids+=($!)
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^ARDVEX_RUNNER_READY {"port":\([0-9]*\)}$/\1/p' "$work/runner.out")
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { tail -20 "$work/runner.log" >&2; exit 1; }
  auth="X-Ardvex-Runner-Secret: $secret"
  wait_healthy "$port" "$work/runner.log" "$auth"
  server_port=$port
}

# Median milliseconds to the first byte and to the first text of a streamed answer.
stream_latency() {  # BODY_FILE
  python3 "$root/bench/stream_latency.py" "$server_port" "$key" "$1" "$stream_requests"
}

warm_up() {  # PATH BODY_FILE
  for _ in 1 2 3; do
    curl -sf -o /dev/null -H "$auth" -H 'Content-Type: application/json' \
      --data-binary "@$2" "http://127.0.0.1:$server_port$1" ||
      { echo "warm-up request to port $server_port$1 failed" >&2; exit 1; }
  done
}

body() {  # FILE MODEL_ID MAX_TOKENS STREAM PROMPT_FILE
  python3 - "$@" <<'EOF'
import json, sys
path, model, max_tokens, stream, prompt = sys.argv[1:6]
json.dump({"model": model, "messages": [{"role": "user", "content": open(prompt).read().strip()}],
           "max_tokens": int(max_tokens), "temperature": 0, "stream": stream == "1"}, open(path, "w"))
EOF
}
echo "Hello" >"$work/hello.txt"
python3 - "$work/long.txt" <<'EOF'
import sys
words = ("the quick brown fox jumps over a lazy dog while seven small models read long prompts "
         "about local engines and their speed on ordinary machines").split()
open(sys.argv[1], "w").write(" ".join(words[i % len(words)] for i in range(512)))
EOF
body "$work/chat.json" bench-tiny 1 0 "$work/hello.txt"
body "$work/chat-big.json" bench-big 1 0 "$work/hello.txt"
body "$work/stream.json" bench-tiny 16 1 "$work/hello.txt"
body "$work/rate-tiny.json" bench-tiny 512 1 "$work/hello.txt"
body "$work/rate-big.json" bench-big 128 1 "$work/long.txt"
body "$work/count-big.json" bench-big 1 0 "$work/long.txt"
body "$work/count-tiny.json" bench-tiny 1 0 "$work/hello.txt"
python3 - "$work/embed.json" <<'EOF'
import json, sys
inputs = [f"sentence number {i} about local models and their speed" for i in range(16)]
json.dump({"input": inputs}, open(sys.argv[1], "w"))
EOF

declare -A results
declare -A samples  # NAME -> rates of the rounds, space-separated

# One-token chat and the streamed latencies on the tiny model, chat on the big one.
measure_chat() {  # NAME MODEL START_FUNCTION [SERVER ARGS...]
  local name=$1 model=$2 start=$3
  shift 3
  $start "$model" "$@"
  warm_up /v1/chat/completions "$work/chat.json"
  results[$name.chat1]=$(wrk_rate /v1/chat/completions "$work/chat.json" 1)
  results[$name.chat4]=$(wrk_rate /v1/chat/completions "$work/chat.json" 4)
  if [[ $start != start_ardvex_runner ]]; then
    read -r "results[$name.first_byte]" "results[$name.first_text]" < <(stream_latency "$work/stream.json")
  fi
  stop_servers
}

measure_big_chat() {  # NAME MODEL START_FUNCTION [SERVER ARGS...]
  local name=$1 model=$2 start=$3
  shift 3
  $start "$model" "$@"
  warm_up /v1/chat/completions "$work/chat-big.json"
  results[$name.chat1_big]=$(wrk_rate /v1/chat/completions "$work/chat-big.json" 1)
  stop_servers
}

measure_embed() {  # NAME START_FUNCTION [SERVER ARGS...]
  local name=$1 start=$2
  shift 2
  $start "$embed_model" "$@"
  warm_up /v1/embeddings "$work/embed.json"
  results[$name.embed]=$(wrk_rate /v1/embeddings "$work/embed.json" 1)
  stop_servers
}

# Adds one round's streamed rate to samples[NAME.SIZE]; notes the events per answer.
stream_rate() {  # NAME SIZE
  local rate events ttft
  warm_up /v1/chat/completions "$work/rate-$2.json"
  read -r rate events ttft < <(python3 "$root/bench/stream_rate.py" "$server_port" "$work/rate-$2.json" \
    "$rate_requests" "$auth")
  samples[$1.$2]+="$rate "
  results[$1.$2.events]=$events
}

# The prompt's token count as the template renders it, for llama-bench's depth.
prompt_tokens() {  # SIZE
  start_ardvex "bench-$1"
  curl -sf -H "$auth" -H 'Content-Type: application/json' --data-binary "@$work/count-$1.json" \
    "http://127.0.0.1:$server_port/v1/chat/completions" | jq -r '.usage.prompt_tokens'
  stop_servers
}

# llama-bench's decode rate (t/s) of N tokens after DEPTH tokens, mean of its repetitions.
llama_bench_tg() {  # MODEL_FILE N DEPTH
  "$llama_bench" -m "$1" -p 0 -n "$2" -d "$3" -t "$threads" -r 3 -o csv 2>/dev/null | awk -F',' '
    { for (i = 1; i <= NF; i++) gsub(/"/, "", $i) }
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { print $col["avg_ts"] }'
}

# The main chat rows sample alike: llama-server is given ardvex's default
# repetition penalty (1.1 over the last 64 tokens). The extra rows show
# llama-server with its own default, no penalty, which is less work.
penalty=(--repeat-penalty 1.1 --repeat-last-n 64)
measure_chat llama "$chat_model" start_llama_server "${penalty[@]}"
measure_chat llama_plain "$chat_model" start_llama_server
measure_chat ardvex bench-tiny start_ardvex
measure_chat ardvex_runner bench-tiny start_ardvex_runner
measure_big_chat llama "$big_model" start_llama_server "${penalty[@]}"
measure_big_chat ardvex bench-big start_ardvex
measure_big_chat ardvex_runner bench-big start_ardvex_runner
measure_embed llama start_llama_server --embeddings
measure_embed ardvex start_ardvex

declare -A files=([tiny]=$chat_model [big]=$big_model)
declare -A decode_n=([tiny]=512 [big]=128)
for size in tiny big; do
  depth=$(prompt_tokens "$size")
  results[bench.$size]=$(llama_bench_tg "${files[$size]}" "${decode_n[$size]}" "$depth")
  results[depth.$size]=$depth
  for _ in $(seq 1 "$rounds"); do
    start_llama_server "${files[$size]}"
    stream_rate llama_off "$size"
    stop_servers
    start_llama_server "${files[$size]}" "${penalty[@]}"
    stream_rate llama_on "$size"
    stop_servers
    start_ardvex "bench-$size"
    set_ardvex_penalty "bench-$size" off
    stream_rate ardvex_off "$size"
    set_ardvex_penalty "bench-$size" default
    stream_rate ardvex_on "$size"
    stop_servers
    start_ardvex_runner "bench-$size"
    set_ardvex_penalty "bench-$size" off
    stream_rate runner_off "$size"
    set_ardvex_penalty "bench-$size" default
    stream_rate runner_on "$size"
    stop_servers
  done
  for name in llama_off llama_on ardvex_off ardvex_on runner_off runner_on; do
    results[$name.$size]=$(median "${samples[$name.$size]}")
  done
done

echo "threads: $threads, $seconds s per wrk rate, $stream_requests streamed requests for latency," \
  "$rounds rounds of $rate_requests answers per streamed rate; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-56s | %12s | %12s | %6s |\n' test "llama-server" ardvex ratio
printf '|----------------------------------------------------------|--------------|--------------|--------|\n'
row() {  # LABEL KEY [REFERENCE [OURS]]
  local l=${results[${3:-llama}.$2]} a=${results[${4:-ardvex}.$2]}
  printf '| %-56s | %12.1f | %12.1f | %6.3f |\n' "$1" "$l" "$a" "$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')"
}
row "one-token chat/s, tiny, 1 connection" chat1
row "  same, ardvex at the runner directly" chat1 llama ardvex_runner
row "one-token chat/s, tiny, 4 connections" chat4
row "  same, ardvex at the runner directly" chat4 llama ardvex_runner
row "  same, llama-server without penalty, 1 c." chat1 llama_plain
row "  same, llama-server without penalty, 4 c." chat4 llama_plain
row "one-token chat/s, 768x12, 1 connection" chat1_big
row "  same, ardvex at the runner directly" chat1_big llama ardvex_runner
row "16-input embeddings/s, 1 connection" embed
row "first streamed byte, ms (median)" first_byte
row "first streamed text, ms (median)" first_text
for size in tiny big; do
  label=$([[ $size == tiny ]] && echo "tiny, short prompt" || echo "768x12, 512-word prompt")
  row "streamed text/s, $label, penalty off" "$size" llama_off ardvex_off
  row "  same, ardvex at the runner directly" "$size" llama_off runner_off
  row "streamed text/s, $label, penalty 1.1/64" "$size" llama_on ardvex_on
  row "  same, ardvex at the runner directly" "$size" llama_on runner_on
  printf '| %-56s | %12.1f | %12s | %6s |\n' \
    "  llama-bench tg${decode_n[$size]} at depth ${results[depth.$size]}" "${results[bench.$size]}" "" ""
done
for size in tiny big; do
  echo "text events per answer ($size): llama-server ${results[llama_off.$size.events]}," \
    "ardvex ${results[ardvex_off.$size.events]}"
done
awk -v f="${results[ardvex.chat1]}" -v r="${results[ardvex_runner.chat1]}" -v fb="${results[ardvex.chat1_big]}" \
  -v rb="${results[ardvex_runner.chat1_big]}" 'BEGIN {
    printf "front cost per one-token chat (1 connection): tiny %.3f ms, 768x12 %.3f ms\n",
      1000 / f - 1000 / r, 1000 / fb - 1000 / rb }'
