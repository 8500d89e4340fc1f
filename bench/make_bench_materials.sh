#!/usr/bin/env bash
# Makes the two built-in materials of `ardvex bench` once:
#   cli/assets/bench/speech.mp3    about 17 s of Mandarin from espeak-ng's
#                                  "cmn" voice, MP3 with an ID3v2.3 tag
#   cli/assets/bench/ocr-page.png  a 1240 × 1754 8-bit grey page drawn by
#                                  make_bench_page (Noto Sans CJK)
# The files are committed and embedded in the program with their SHA-256
# pinned in cli/cmake/bench_cmd.cmake: a benchmark's work must not change
# between builds. After running this, a changed file needs a new material
# version in cli/src/commands/bench/materials.cpp and the new digest pinned.
#   bench/make_bench_materials.sh [BUILD_DIR]
# Needs espeak-ng, ffmpeg (with libmp3lame) and fonts-noto-cjk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$root/cli/assets/bench"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

speech="本地推理引擎的速度主要取决于内存带宽。量化把权重变小，模型就能在笔记本上运行。跑分要多跑几轮取中位数，数字才可比。"
espeak-ng -v cmn -s 210 -w "$work/speech.wav" "$speech"
ffmpeg -hide_banner -loglevel error -y -i "$work/speech.wav" -ac 1 -c:a libmp3lame -b:a 64k \
  -id3v2_version 3 -write_xing 0 -fflags +bitexact -flags:a +bitexact \
  -metadata title="ardvex bench speech v1" -metadata language=zho "$out/speech.mp3"

cmake --build "$build" --target make_bench_page >/dev/null
"$build/bin/make_bench_page" "$out/ocr-page.png"

for f in "$out/speech.mp3" "$out/ocr-page.png"; do
  printf '%s  %s bytes  %s\n' "$(sha256sum "$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "${f#"$root"/}"
done
