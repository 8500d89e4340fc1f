#!/usr/bin/env bash
# Generation speed through ModelCell against llama.cpp's own llama-bench, on
# the 768-wide, 12-layer F16 benchmark model, same threads and defaults.
#   bench/compare_engine_generation.sh [BUILD_DIR] [THREADS] [REPETITIONS]
# Needs a configured and built tree (cmake --build build). Not a test: prints
# a table with the ratio ModelCell / llama-bench.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-$(nproc)}
reps=${3:-5}
deps=$(sed -n 's/^ARDVEX_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
llama_bench="$deps/llama-build/bin/llama-bench"
vocab="$deps/llama-src/models/ggml-vocab-qwen2.gguf"
model="$build/bench-models/bench-qwen2-768x12-f16.gguf"

cmake --build "$build" --target bench_engine_generation ardvex_make_test_model >/dev/null
# shellcheck source=bench_model.sh
source "$root/bench/bench_model.sh"
make_bench_model "$build" "$vocab" "$model"

# llama-bench: mean tokens/s of pp512 and tg128 from its CSV output.
ref=$("$llama_bench" -m "$model" -p 512 -n 128 -t "$threads" -r "$reps" -o csv 2>/dev/null | awk -F',' '
  { for (i = 1; i <= NF; i++) gsub(/"/, "", $i) }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  { p = $col["n_prompt"]; g = $col["n_gen"]; ts = $col["avg_ts"];
    if (p > 0) print "pp" p, ts; else print "tg" g, ts }')

ours=$(ARDVEX_INFERENCE_THREADS="$threads" "$build/bin/bench_engine_generation" "$model" "$reps" 2>/dev/null)
[[ -n "$ref" && -n "$ours" ]] || { echo "a benchmark run failed" >&2; exit 1; }

# Both sides share the machine with whatever else runs: the load is part of the result.
echo "model: $(basename "$model"), threads: $threads, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-6s | %16s | %16s | %6s |\n' test "llama-bench t/s" "ModelCell t/s" ratio
printf '|--------|------------------|------------------|--------|\n'
for t in pp512 tg128; do
  r=$(awk -v t="$t" '$1 == t { print $2 }' <<<"$ref")
  o=$(awk -v t="$t" '$1 == t { print $2 }' <<<"$ours")
  printf '| %-6s | %16.2f | %16.2f | %6.3f |\n' "$t" "$r" "$o" "$(awk -v a="$o" -v b="$r" 'BEGIN { print a / b }')"
done
tokens=$(awk '$1 == "tg128" { print $3 }' <<<"$ours")
[[ "$tokens" == 128 ]] || echo "note: ModelCell decoding stopped after $tokens tokens (end of generation)"
