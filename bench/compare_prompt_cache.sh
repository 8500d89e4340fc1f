#!/usr/bin/env bash
# Time to the first streamed text of a 512-word prompt on the 768×12 F16
# model, `ardvex serve` against llama.cpp's own llama-server (built from the
# same tree, its default slots with a unified KV cache), same model file and
# threads:
#   - the first time the server sees the prompt,
#   - the same prompt again after 20 short requests with other prompts,
#   - the same prompt again after 3 other 512-word prompts,
# and the streamed decode rate of one answer after such a prompt. ardvex runs
# with its saved prompt states (the default budget) and once more with
# ARDVEX_PROMPT_CACHE_MB=0, which keeps only the latest prompt's cache.
#   bench/compare_prompt_cache.sh [BUILD_DIR] [THREADS] [ROUNDS]
# Needs `scripts/bootstrap --bench` once (llama-server) and a built tree
# (cmake --build build). Not a test: prints medians over ROUNDS rounds, in
# which the servers take turns, each started afresh and given prompts it has
# not seen, and the ratios the goal is stated in.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-4}
rounds=${3:-3}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
llama_server="$deps/llama-server-build/bin/llama-server"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
model="$build/bench-models/bench-qwen2-768x12-f16.gguf"
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}
short_requests=20
other_long=3

[[ -x "$llama_server" ]] || { echo "run scripts/bootstrap --bench first (llama-server is missing)" >&2; exit 1; }
cmake --build "$build" --target ardvex ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$model"

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"
home=$(mktemp -d "$work/home.XXXX")
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$model" --id bench-big -y >/dev/null 2>&1 ||
  { echo "importing $model failed" >&2; exit 1; }

start_llama_server() {
  local port
  port=$(free_port)
  "$llama_server" -m "$model" -t "$threads" -tb "$threads" -c 8192 --host 127.0.0.1 --port "$port" \
    --api-key "$key" >"$work/llama-server-$port.log" 2>&1 &
  pids+=($!)
  wait_healthy "$port" "$work/llama-server-$port.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}
start_ardvex_cached() { start_ardvex bench-big; }
start_ardvex_latest_only() {
  export ARDVEX_PROMPT_CACHE_MB=0
  start_ardvex bench-big
  unset ARDVEX_PROMPT_CACHE_MB
}

# Request bodies: per round a prompt to time, other long ones and short ones,
# none sharing more than the template's opening with another.
python3 - "$work" "$rounds" "$short_requests" "$other_long" <<'EOF'
import json, random, sys
work, rounds, shorts, others = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
words = ("the quick brown fox jumps over a lazy dog while seven small models read long prompts "
         "about local engines and their speed on ordinary machines").split()
def body(path, text, max_tokens, stream):
    json.dump({"model": "bench-big", "messages": [{"role": "user", "content": text}],
               "max_tokens": max_tokens, "temperature": 0, "stream": stream}, open(path, "w"))
for r in range(rounds):
    for k in range(others + 1):
        rng = random.Random(f"{r}-{k}")
        text = " ".join(rng.choice(words) for _ in range(512))
        body(f"{work}/long-{r}-{k}.json", text, 4 if k == 0 else 1, k == 0)
    for s in range(shorts):
        body(f"{work}/short-{r}-{s}.json", f"Question {r}.{s}: say hello.", 1, False)
rng = random.Random("rate")
body(f"{work}/rate.json", " ".join(rng.choice(words) for _ in range(512)), 128, True)
body(f"{work}/hello.json", "Hello", 1, False)
EOF

post() {  # BODY_FILE
  curl -sf -o /dev/null -H "$auth" -H 'Content-Type: application/json' --data-binary "@$1" \
    "http://127.0.0.1:$server_port/v1/chat/completions" || { echo "request $1 failed" >&2; exit 1; }
}
# Milliseconds to the first streamed text of one request.
first_text() {  # BODY_FILE
  python3 "$root/bench/stream_latency.py" "$server_port" "$key" "$1" 1 | cut -d' ' -f2
}

declare -A samples  # NAME.MEASURE -> values of the rounds, space-separated
# One round on a freshly started server, with prompts it has not seen.
measure_round() {  # NAME START_FUNCTION ROUND
  local name=$1 r=$3 s k
  $2
  post "$work/hello.json"
  samples[$name.first]+="$(first_text "$work/long-$r-0.json") "
  for s in $(seq 0 $((short_requests - 1))); do post "$work/short-$r-$s.json"; done
  samples[$name.after_short]+="$(first_text "$work/long-$r-0.json") "
  for k in $(seq 1 "$other_long"); do post "$work/long-$r-$k.json"; done
  samples[$name.after_long]+="$(first_text "$work/long-$r-0.json") "
  samples[$name.rate]+="$(python3 "$root/bench/stream_rate.py" "$server_port" "$work/rate.json" 2 "$auth" |
    cut -d' ' -f1) "
  stop_servers
}

# The servers take turns in every round: on a shared machine the load moves.
for r in $(seq 0 $((rounds - 1))); do
  measure_round llama start_llama_server "$r"
  measure_round ardvex start_ardvex_cached "$r"
  measure_round latest start_ardvex_latest_only "$r"
done

declare -A results
for name in llama ardvex latest; do
  for m in first after_short after_long rate; do results[$name.$m]=$(median "${samples[$name.$m]}"); done
done

echo "threads: $threads, $rounds rounds, medians; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-44s | %12s | %12s | %14s | %13s |\n' test llama-server ardvex "ardvex, MB=0" "ardvex/llama"
printf '|----------------------------------------------|--------------|--------------|----------------|---------------|\n'
row() {  # LABEL MEASURE
  local l=${results[llama.$2]} a=${results[ardvex.$2]} z=${results[latest.$2]}
  printf '| %-44s | %12.1f | %12.1f | %14.1f | %13.3f |\n' "$1" "$l" "$a" "$z" \
    "$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')"
}
row "first text, ms: 512 words, first time" first
row "  again after $short_requests short requests" after_short
row "  again after $other_long other 512-word prompts" after_long
row "streamed text/s after 512 words" rate
awk -v f="${results[ardvex.first]}" -v s="${results[ardvex.after_short]}" -v l="${results[ardvex.after_long]}" \
  'BEGIN { printf "ardvex first time / again: %.1fx after short requests, %.1fx after other long prompts\n",
             f / s, f / l }'
