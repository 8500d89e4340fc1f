#!/usr/bin/env bash
# Decode rate of answers held to a JSON schema and of forced tool calls,
# `ardvex serve` against llama.cpp's own llama-server on the same requests,
# on the tiny test model and the 768×12 F16 bench model:
#   plain-greedy        temperature 0, no grammar: what the others are held to
#   schema-greedy       response_format json_schema, temperature 0
#   schema-defaults     the same with no sampling members (each server's defaults)
#   schema-temp-0.8     the same at temperature 0.8
#   plain-greedy-timed  plain-greedy again, rated by the server's timings (see below)
#   tool-defaults       tool_choice "required" of one tool, the defaults
#   tool-greedy         the same at temperature 0
# The schema has three members, an integer, a string and a list of strings,
# in alphabetical order, so that both servers build the same grammar. Tool
# calls reach an ardvex stream whole at its end, so their rows (and the
# plain-greedy-timed row beside them) are rated by ardvex's own timings of a
# whole answer, tokens over the job's time (bench/timings_rate.py); the
# others streamed, from the client (bench/stream_rate.py). Those three run on the same weights with a
# template that writes JSON tool calls inside <tool_call>, which ardvex
# forces; llama-server does not force a call on either template (its
# grammar waits for the call's opening mark, which a random model never
# writes), so they have no llama-server figure.
#   bench/compare_constrained_decode.sh [BUILD_DIR] [ROUNDS]
# BENCH_CORES names the servers' processors (taskset list, default 10-13),
# BENCH_THREADS their threads (default 4), BENCH_CLIENT_CORE the client's
# (default 14), BENCH_REQUESTS the answers per setting and round (default
# 3); BENCH_MODELS is a subset of "tiny big confident" (confident: the
# 768×12 weights steered to write "a" at every step, so the grammar refuses
# the one likely token wherever JSON wants something else). Run it under
# `flock /tmp/ardvex-bench.lock` on a shared machine. Needs
# `scripts/bootstrap --bench` once (llama-server) and a built tree. Not a
# test: prints the median over requests and rounds (the servers take turns
# within each round) with the ratio ardvex / llama-server, each row's ratio
# to ardvex's own plain greedy rate of the same kind, and the load average
# at the start.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
cores=${BENCH_CORES:-10-13}
threads=${BENCH_THREADS:-4}
client_core=${BENCH_CLIENT_CORE:-14}
requests=${BENCH_REQUESTS:-3}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
tiny_model="$build/test-models/tiny-qwen2.gguf"
tiny_tools_model="$build/test-models/tiny-qwen2-tools.gguf"
big_model="$build/bench-models/bench-qwen2-768x12-f16.gguf"
big_tools_model="$build/bench-models/bench-qwen2-768x12-f16-tools.gguf"
confident_model="$build/bench-models/bench-qwen2-768x12-f16-confident.gguf"
confident_tools_model="$build/bench-models/bench-qwen2-768x12-f16-confident-tools.gguf"
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}

[[ -x "$llama_server" ]] || { echo "run scripts/bootstrap --bench first (llama-server is missing)" >&2; exit 1; }
cmake --build "$build" --target ardvex ardvex_test_models ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$big_model"
# The same weights with a template that writes JSON tool calls inside <tool_call>.
make_bench_model "$build" "$vocab" "$big_tools_model" --chat-template "$root/core/protocol/tests/fixtures/qwen3.jinja"
make_bench_model "$build" "$vocab" "$confident_model" --always-token a
make_bench_model "$build" "$vocab" "$confident_tools_model" --always-token a \
  --chat-template "$root/core/protocol/tests/fixtures/qwen3.jinja"

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"

home=$(mktemp -d "$work/home.XXXX")
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$tiny_model" --id bench-tiny -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$big_model" --id bench-big -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$tiny_tools_model" --id bench-tiny-tools -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$big_tools_model" --id bench-big-tools -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$confident_model" --id bench-confident -y >/dev/null
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$confident_tools_model" --id bench-confident-tools -y >/dev/null
read -r -a models <<<"${BENCH_MODELS:-tiny big confident}"
declare -A files=([tiny]="$tiny_model" [big]="$big_model" [confident]="$confident_model")
declare -A model_ids=([tiny]=bench-tiny [big]=bench-big [confident]=bench-confident)

schema='{"type": "object", "properties": {"count": {"type": "integer"}, "name": {"type": "string"},
  "tags": {"type": "array", "items": {"type": "string"}}}, "required": ["count", "name", "tags"]}'
format="{\"response_format\": {\"type\": \"json_schema\", \"json_schema\": {\"name\": \"fox\", \"schema\": $schema}}}"
tool="{\"tool_choice\": \"required\", \"tools\": [{\"type\": \"function\", \"function\": {\"name\": \"describe_fox\",
  \"description\": \"Describe a fox\", \"parameters\": $schema}}]}"
settings=(plain-greedy schema-greedy schema-defaults schema-temp-0.8 plain-greedy-timed tool-defaults tool-greedy)
declare -A members=(
  [plain-greedy]='{"temperature": 0}'
  [schema-greedy]="$(jq -c '. + {"temperature": 0}' <<<"$format")"
  [schema-defaults]="$(jq -c . <<<"$format")"
  [schema-temp-0.8]="$(jq -c '. + {"temperature": 0.8}' <<<"$format")"
  [plain-greedy-timed]='{"temperature": 0, "stream": false}'
  [tool-defaults]="$(jq -c '. + {"stream": false}' <<<"$tool")"
  [tool-greedy]="$(jq -c '. + {"stream": false, "temperature": 0}' <<<"$tool")"
)
# Rated by the servers' timings, on the model with the tool-call template.
declare -A timed=([plain-greedy-timed]=1 [tool-defaults]=1 [tool-greedy]=1)
# llama-server ignores the end of text on plain answers (its own member,
# outside the sampler chain): on the random models its top-k 40 often meets
# it early. A grammar's answer ends where the grammar does.
for size in "${models[@]}"; do
  for s in "${settings[@]}"; do
    for server in ardvex llama; do
      model=${model_ids[$size]}
      [[ -n "${timed[$s]:-}" ]] && model+=-tools
      python3 - "$work/body-$server-$size-$s.json" "$model" "${members[$s]}" "$server" <<'EOF'
import json, sys
path, model, extra, server = sys.argv[1:5]
body = {"model": model, "messages": [{"role": "user", "content": "Describe a fox as JSON."}],
        "max_tokens": 96, "stream": True}
body.update(json.loads(extra))
if server == "llama" and "response_format" not in body and "tools" not in body:
    body["ignore_eos"] = True
json.dump(body, open(path, "w"))
EOF
    done
  done
done

pin=(taskset -c "$cores")
client=(taskset -c "$client_core")
start_llama() {  # SIZE
  local port
  port=$(free_port)
  "${pin[@]}" "$llama_server" -m "${files[$1]}" -t "$threads" -tb "$threads" -c 2048 -np 1 --jinja \
    --host 127.0.0.1 --port "$port" --api-key "$key" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}

declare -A samples
measure() {  # SERVER SIZE REQUESTS
  local s rate rest
  for s in "${settings[@]}"; do
    # llama-server runs the plain model only.
    [[ $1 == llama && -n "${timed[$s]:-}" ]] && continue
    local body="$work/body-$1-$2-$s.json"
    curl -sf -o /dev/null -H "$auth" -H 'Content-Type: application/json' --data-binary "@$body" \
      "http://127.0.0.1:$server_port/v1/chat/completions" || { echo "warm-up request to $1 ($s) failed" >&2; exit 1; }
    if [[ -n "${timed[$s]:-}" ]]; then
      read -r rate rest < <("${client[@]}" python3 "$root/bench/timings_rate.py" "$server_port" "$body" "$3" "$auth")
    else
      read -r rate rest < <(STREAM_RATE_PARTIAL=1 "${client[@]}" python3 "$root/bench/stream_rate.py" \
        "$server_port" "$body" "$3" "$auth")
    fi
    samples[$1.$2.$s]+="$rate "
  done
}

load_average=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  for size in "${models[@]}"; do
    start_llama "$size"
    measure llama "$size" "$requests"
    stop_servers
    start_ardvex "${model_ids[$size]}"
    measure ardvex "$size" "$requests"
    stop_servers
  done
  echo "  round $round of $rounds done" >&2
done

printf '%-6s %-19s %10s %14s %8s %10s\n' model setting "ardvex t/s" "llama-server" ratio "of plain"
for size in "${models[@]}"; do
  for s in "${settings[@]}"; do
    a=$(median "${samples[ardvex.$size.$s]}")
    plain=plain-greedy
    [[ -n "${timed[$s]:-}" ]] && plain=plain-greedy-timed
    p=$(median "${samples[ardvex.$size.$plain]}")
    if [[ -z "${samples[llama.$size.$s]:-}" ]]; then
      printf '%-6s %-19s %10.1f %14s %8s %9.2fx\n' "$size" "$s" "$a" n/a n/a "$(echo "$a / $p" | bc -l)"
      continue
    fi
    l=$(median "${samples[llama.$size.$s]}")
    printf '%-6s %-19s %10.1f %14.1f %7.2fx %9.2fx\n' "$size" "$s" "$a" "$l" \
      "$(echo "$a / $l" | bc -l)" "$(echo "$a / $p" | bc -l)"
  done
done
echo "  servers on processors $cores with $threads threads, the client on $client_core;" \
  "load average at the start: $load_average"
