#!/usr/bin/env bash
# Time of a one-token chat with an 800×600 screenshot on the generated
# vision model (tiny-qwen2.gguf with mmproj-tiny-qwen2.gguf) through
# `ardvex serve` pinned to eight processors, ardvex choosing its own thread
# count, quiet and with a busy loop on the first of those processors: the
# picture is encoded on the threads the job decodes with, so one busy
# processor should cost little.
#   bench/compare_picture_threads.sh [BUILD_DIR] [REQUESTS]
# BENCH_CORES names the eight processors (taskset list, default 7-14);
# ARDVEX_BIN names another ardvex binary to measure (an older build, say).
# Not a test: prints the median and the spread of the request times (ms) for
# each load, the ratio busy / quiet, and the load average at the start.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
requests=${2:-15}
cores=${BENCH_CORES:-7-14}
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
ardvex_bin=${ARDVEX_BIN:-$build/bin/ardvex}
cmake --build "$build" --target ardvex ardvex_test_models >/dev/null

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"
home=$(mktemp -d "$work/home.XXXX")
HOME="$home" ARDVEX_LOG=warn "$ardvex_bin" import add "$build/test-models/tiny-qwen2.gguf" --id bench-vision \
  --mmproj "$build/test-models/mmproj-tiny-qwen2.gguf" -y >/dev/null

# A screenshot-like picture: a title bar, a side panel and lines of "text".
python3 - "$work/body.json" <<'PY'
import base64, json, struct, sys, zlib
w, h = 800, 600
rows = []
for y in range(h):
    row = bytearray(b"\0")
    for x in range(w):
        if y < 32:
            px = (40, 44, 52)
        elif x < 180:
            px = (230, 232, 236) if (y // 24) % 2 else (245, 246, 248)
        elif (y - 40) % 18 < 9 and 200 <= x < 200 + ((y * 37) % 520):
            px = (30, 30, 30) if (x // 7) % 5 else (255, 255, 255)
        else:
            px = (255, 255, 255)
        row += bytes(px)
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
body = {"model": "bench-vision", "max_tokens": 1, "temperature": 0, "messages": [{"role": "user", "content": [
    {"type": "text", "text": "What does this screen show?"},
    {"type": "image_url", "image_url": {"url": "data:image/png;base64," + base64.b64encode(png).decode()}}]}]}
json.dump(body, open(sys.argv[1], "w"))
PY

pin=(taskset -c "$cores")
threads=""  # ardvex picks its own count
trap 'stop_busy_loops; cleanup' EXIT

# Milliseconds of each request, one per line.
times_ms() {  # COUNT
  local i
  for i in $(seq 1 "$1"); do
    curl -sf -o /dev/null -w '%{time_total}\n' -H "$auth" -H 'Content-Type: application/json' \
      --data-binary "@$work/body.json" "http://127.0.0.1:$server_port/v1/chat/completions" |
      awk '{ printf "%.1f\n", $1 * 1000 }'
  done
}

declare -A median_ms spread load_average
for load in quiet one-busy; do
  if [[ $load == one-busy ]]; then
    start_busy_loop "${cores%%[-,]*}"
    sleep 1
  fi
  load_average[$load]=$(cut -d' ' -f1-3 /proc/loadavg)
  start_ardvex bench-vision
  times_ms 2 >/dev/null  # the projector loads, the thread count settles
  list=$(times_ms "$requests" | sort -g)
  median_ms[$load]=$(median "$(tr '\n' ' ' <<<"$list")")
  spread[$load]="$(head -1 <<<"$list")–$(tail -1 <<<"$list")"
  stop_servers
  stop_busy_loops
done

printf '%-9s %12s %18s %s\n' load "median ms" "range ms" "load average at the start"
for load in quiet one-busy; do
  printf '%-9s %12.1f %18s %s\n' "$load" "${median_ms[$load]}" "${spread[$load]}" "${load_average[$load]}"
done
echo "one-busy / quiet: $(echo "${median_ms[one-busy]} / ${median_ms[quiet]}" | bc -l | cut -c1-5)x ($requests requests each)"
