# Sourced by the side-by-side benchmarks (never run): the 768×12 F16 bench
# model on the qwen2 vocabulary, generated once per build tree.
make_bench_model() {  # BUILD VOCAB OUT [MAKER_ARGS...]
  [[ -f "$3" ]] && return 0
  mkdir -p "$(dirname "$3")"
  "$1/bin/ardvex_make_test_model" --vocab "$2" --width 768 --layers 12 --heads 12 --kv-heads 12 \
    --ff 3072 --f16 --out "$3" "${@:4}"
}
