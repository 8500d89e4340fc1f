#!/usr/bin/env bash
# Fuzzes each OCR output parser with libFuzzer (ASan + UBSan) for SECONDS
# each (default 60). Needs clang with libFuzzer; skips when it is missing.
#   bench/fuzz_ocr_parsers.sh [SECONDS] [TARGET...]
# Targets: otsl html grounding layout auto. Crashing inputs are kept in
# build/fuzz-ocr/<target>/ as crash-* files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(otsl html grounding layout auto)

cxx="$(command -v clang++ || true)"
if [ -z "$cxx" ]; then
  echo "clang++ not found: skipping the OCR parser fuzzing" >&2
  exit 0
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  "$cxx" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  echo "$cxx has no libFuzzer: skipping the OCR parser fuzzing" >&2
  exit 0
fi

out="$root/build/fuzz-ocr"
mkdir -p "$out"
sources=(
  core/common/src/utf8.cpp
  core/protocol/src/text/utf8_text.cpp
  core/protocol/src/parsers/ocr_blocks.cpp
  core/protocol/src/parsers/ocr_output.cpp
  core/protocol/src/parsers/ocr_render.cpp
  core/protocol/src/parsers/otsl_table.cpp
  core/protocol/src/parsers/html_tables.cpp
  core/protocol/src/parsers/grounding_tags.cpp
  core/protocol/src/parsers/layout_tags.cpp
)

seed() {  # dir name content
  printf '%s' "$3" >"$1/$2"
}

status=0
for target in "${targets[@]}"; do
  bin="$out/fuzz_ocr_$target"
  echo "== $target: building"
  (cd "$root" && "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Icore/common/include -Icore/protocol/include -Icore/protocol/src -Ibench/fuzz \
    "bench/fuzz/fuzz_ocr_$target.cpp" "${sources[@]}" -o "$bin")
  corpus="$out/$target/corpus"
  mkdir -p "$corpus"
  seed "$corpus" otsl 'Intro <otsl><ched>N<nl><fcel>A<lcel><nl><ucel><fcel>x<nl><xcel><ecel><nl></otsl>Outro<|im_end|>'
  seed "$corpus" html 'a<table><tr><td rowspan="2" colspan=2>A &amp;lt;</td><th>B</th></tr><tr><td>C</td></tr></table>b'
  seed "$corpus" grounding $'<|ref|>title<|/ref|><|det|>[[1, 2, 3, 4]]<|/det|>\n# T\n[Non-Text]\r\n<table><tr><td>1</td></tr></table>'
  seed "$corpus" layout "<!-- c --><p data-bbox='1 2 3 4' title='a>b'>x<br/>y</p><table data-bbox='0'><tr><td>1</td></tr></table>"
  printf '\xff<fcel>a<nl>' >"$corpus/auto-detect"
  echo "== $target: fuzzing for ${seconds}s"
  if ! (cd "$out/$target" && "$bin" -max_total_time="$seconds" -dict="$root/bench/fuzz/ocr.dict" \
    -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>"$out/$target/log.txt"); then
    echo "== $target: FAILED, see $out/$target/log.txt" >&2
    status=1
  fi
  tail -n 12 "$out/$target/log.txt"
done
exit $status
