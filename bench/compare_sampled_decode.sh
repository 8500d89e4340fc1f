#!/usr/bin/env bash
# Streamed decode rate of greedy and sampled answers, `ardvex serve` against
# llama.cpp's own llama-server (its default sampler chain), 96 tokens per
# answer, on the tiny test model, the same with a logit_bias of -100 on two
# tokens in every request (bias), the steered test model whose one token
# takes all the mass while the other 151,935 logits tie at 0 (endless), and
# the 768×12 F16 bench model, with
#   - temperature 0, no sampling members (the defaults), temperature 0.8,
#     and temperature 0.7 with top_p 0.9,
# under three loads:
#   quiet     both pinned to the same eight processors, eight threads each
#   one-busy  the same, with a busy loop on the first of those processors;
#             ardvex picks its threads itself, llama-server keeps eight
#   all-busy  unpinned, a busy loop on every processor, both at their
#             default thread counts
#   bench/compare_sampled_decode.sh [BUILD_DIR] [ROUNDS] [LOADS]
# BENCH_CORES names the eight processors (taskset list, default 7-14) and
# BENCH_THREADS the threads on them (default 8; fewer on a loaded machine);
# LOADS is a space-separated subset of "quiet one-busy all-busy", BENCH_MODELS
# one of "tiny bias endless big".
# ARDVEX_BIN names another ardvex binary to measure (an older build, say).
# Needs `scripts/bootstrap --bench` once (llama-server) and a built tree. Not
# a test: prints text events per second once the first text has arrived
# (bench/stream_rate.py, median over requests and rounds; the servers take
# turns within each round) with the ratio ardvex / llama-server, each sampled
# row's ratio to ardvex's own greedy rate, and the load average at the start
# of each load: on a shared machine the figures are relative.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
loads=${3:-quiet one-busy all-busy}
cores=${BENCH_CORES:-7-14}
eight=${BENCH_THREADS:-8}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
tiny_model="$build/test-models/tiny-qwen2.gguf"
endless_model="$build/test-models/tiny-qwen2-endless.gguf"
big_model="$build/bench-models/bench-qwen2-768x12-f16.gguf"
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}

[[ -x "$llama_server" ]] || { echo "run scripts/bootstrap --bench first (llama-server is missing)" >&2; exit 1; }
cmake --build "$build" --target ardvex ardvex_test_models ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$big_model"

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"

home=$(mktemp -d "$work/home.XXXX")
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$tiny_model" --id bench-tiny -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$endless_model" --id bench-endless -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$big_model" --id bench-big -y >/dev/null
read -r -a models <<<"${BENCH_MODELS:-tiny bias endless big}"
declare -A files=([tiny]="$tiny_model" [bias]="$tiny_model" [endless]="$endless_model" [big]="$big_model")
declare -A model_ids=([tiny]=bench-tiny [bias]=bench-tiny [endless]=bench-endless [big]=bench-big)
# Members every request to that model carries besides the setting's.
declare -A model_members=([tiny]='{}' [bias]='{"logit_bias": {"3364": -100, "11": -100}}' [endless]='{}' [big]='{}')

settings=(greedy defaults temp-0.8 temp-0.7-top_p-0.9)
declare -A members=(
  [greedy]='{"temperature": 0}'
  [defaults]='{}'
  [temp-0.8]='{"temperature": 0.8}'
  [temp-0.7-top_p-0.9]='{"temperature": 0.7, "top_p": 0.9}'
)
# llama-server is asked to ignore the end of text (its own member, outside
# the sampler chain): on the random models its top-k 40 often meets it early.
for size in "${models[@]}"; do
  for s in "${settings[@]}"; do
    for server in ardvex llama; do
      python3 - "$work/body-$server-$size-$s.json" "${model_ids[$size]}" "${members[$s]}" "$server" \
        "${model_members[$size]}" <<'EOF'
import json, sys
path, model, extra, server, model_extra = sys.argv[1:6]
body = {"model": model, "messages": [{"role": "user", "content": "Tell me a long story about a fox."}],
        "max_tokens": 96, "stream": True}
body.update(json.loads(model_extra))
body.update(json.loads(extra))
if server == "llama":
    body["ignore_eos"] = True
json.dump(body, open(path, "w"))
EOF
    done
  done
done

# The load's pinning and thread counts (`threads` is ardvex's, empty for its
# own choice), and its busy loops.
pin=()
threads=""
llama_threads=()
start_load() {  # LOAD
  case $1 in
    quiet) pin=(taskset -c "$cores"); threads=$eight; llama_threads=(-t "$eight" -tb "$eight") ;;
    one-busy)
      pin=(taskset -c "$cores"); threads=""; llama_threads=(-t "$eight" -tb "$eight")
      start_busy_loop "${cores%%[-,]*}"
      ;;
    all-busy)
      pin=(); threads=""; llama_threads=()
      for cpu in $(seq 0 $(($(nproc) - 1))); do start_busy_loop "$cpu"; done
      ;;
  esac
}
trap 'stop_busy_loops; cleanup' EXIT

start_llama() {  # SIZE
  local port
  port=$(free_port)
  "${pin[@]}" "$llama_server" -m "${files[$1]}" "${llama_threads[@]}" -c 2048 -np 1 --host 127.0.0.1 \
    --port "$port" --api-key "$key" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}

declare -A samples
measure() {  # SERVER LOAD SIZE REQUESTS
  local s rate events ttft
  for s in "${settings[@]}"; do
    curl -sf -o /dev/null -H "$auth" -H 'Content-Type: application/json' \
      --data-binary "@$work/body-$1-$3-$s.json" "http://127.0.0.1:$server_port/v1/chat/completions" ||
      { echo "warm-up request to $1 failed" >&2; exit 1; }
    read -r rate events ttft < <(STREAM_RATE_PARTIAL=1 python3 "$root/bench/stream_rate.py" "$server_port" "$work/body-$1-$3-$s.json" \
      "$4" "$auth")
    samples[$1.$2.$3.$s]+="$rate "
  done
}

declare -A load_average
for load in $loads; do
  start_load "$load"
  load_average[$load]=$(cut -d' ' -f1-3 /proc/loadavg)
  # Loaded answers are slow: fewer requests per round there.
  requests=3
  [[ $load == quiet ]] || requests=1
  for round in $(seq 1 "$rounds"); do
    for size in "${models[@]}"; do
      start_llama "$size"
      measure llama "$load" "$size" "$requests"
      stop_servers
      start_ardvex "${model_ids[$size]}"
      measure ardvex "$load" "$size" "$requests"
      stop_servers
    done
    echo "  $load: round $round of $rounds done" >&2
  done
  stop_busy_loops
done

printf '%-9s %-7s %-20s %10s %14s %8s %12s\n' load model setting "ardvex t/s" "llama-server" ratio "of greedy"
for load in $loads; do
  for size in "${models[@]}"; do
    greedy=$(median "${samples[ardvex.$load.$size.greedy]}")
    for s in "${settings[@]}"; do
      a=$(median "${samples[ardvex.$load.$size.$s]}")
      l=$(median "${samples[llama.$load.$size.$s]}")
      printf '%-9s %-7s %-20s %10.1f %14.1f %7.2fx %11.2fx\n' "$load" "$size" "$s" "$a" "$l" \
        "$(echo "$a / $l" | bc -l)" "$(echo "$a / $greedy" | bc -l)"
    done
  done
  echo "  load average at the start of $load: ${load_average[$load]}"
done
