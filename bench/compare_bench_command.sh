#!/usr/bin/env bash
# The figures of `ardvex bench` next to llama.cpp's llama-bench on the same
# 768-wide, 12-layer F16 benchmark model, run right after each other: prefill
# with `-p N` and decode with `-n 128 -d N`, N being the prompt's token count
# that `ardvex bench` reports. Users should be able to trust `bench` within 5%.
#   bench/compare_bench_command.sh [BUILD_DIR] [THREADS] [REPETITIONS]
# Needs a configured and built tree (scripts/build). Not a test: prints a
# table with the ratio ardvex bench / llama-bench.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-$(nproc)}
reps=${3:-3}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
llama_bench="$deps/llama-build/bin/llama-bench"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
model="$build/bench-models/bench-qwen2-768x12-f16.gguf"

cmake --build "$build" --target ardvex ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$model"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run_ardvex() { HOME="$home" ARDVEX_INFERENCE_THREADS="$threads" "$build/bin/ardvex" "$@"; }
# The benchmark model is small; the memory guard has nothing to say about it.
run_ardvex config set memory_guard off >/dev/null

record=$(run_ardvex bench "$model" --json 2>/dev/null)
read -r n prefill decode gen < <(python3 -c '
import json, sys
r = json.load(sys.stdin)
s = r["summary"]
print(r["runs"][0]["promptTokens"], s.get("prefillTokPerS", 0), s.get("decodeTokPerS", 0),
      min(x["completionTokens"] for x in r["runs"]))' <<<"$record")

# llama-bench: mean tokens/s from its CSV output.
mean_ts() { awk -F',' '
  { for (i = 1; i <= NF; i++) gsub(/"/, "", $i) }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  { print $col["avg_ts"] }'; }
ref_pp=$("$llama_bench" -m "$model" -p "$n" -n 0 -t "$threads" -r "$reps" -o csv 2>/dev/null | mean_ts)
ref_tg=$("$llama_bench" -m "$model" -p 0 -n 128 -d "$n" -t "$threads" -r "$reps" -o csv 2>/dev/null | mean_ts)
[[ -n "$ref_pp" && -n "$ref_tg" ]] || { echo "llama-bench failed" >&2; exit 1; }

echo "model: $(basename "$model"), prompt: $n tokens, threads: $threads, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-22s | %16s | %16s | %6s |\n' test "llama-bench t/s" "ardvex bench t/s" ratio
printf '|------------------------|------------------|------------------|--------|\n'
row() { printf '| %-22s | %16.1f | %16.1f | %6.3f |\n' "$1" "$2" "$3" "$(awk -v a="$3" -v b="$2" 'BEGIN { print a / b }')"; }
row "prefill (-p $n)" "$ref_pp" "$prefill"
row "decode (-n 128 -d $n)" "$ref_tg" "$decode"
[[ "$gen" -ge 128 ]] || echo "note: a bench repetition ended after $gen tokens (end of generation)"
