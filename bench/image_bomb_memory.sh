#!/usr/bin/env bash
# Peak memory of `ardvex serve` (front and runner) under 16 image bombs sent
# at once: small PNGs (about 200 KB) declaring 8192 x 8192 RGB pixels, the
# largest picture the server accepts.
#   bench/image_bomb_memory.sh [BUILD_DIR] [PARALLEL]
# Two runs, each on a fresh server in a throw-away HOME:
#   - "decoded": no model resident and none named, so nothing settles the
#     model's abilities before the job and every bomb is fully decoded and
#     shrunk; the decodes in flight share one budget (1 GiB);
#   - "text model": the tiny text model resident and named, so every bomb is
#     refused for lack of vision before anything is decoded.
# Prints, per run, the answers' statuses, the wall time, and the peak resident
# set (VmHWM from /proc/<pid>/status) of the front and the runner, before and
# after the bombs. Not a test: needs a built tree (cmake --build build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
parallel=${2:-16}
key=$(sed -n 's/^ARDVEX_FALLBACK_API_KEY:STRING=//p' "$build/CMakeCache.txt")
chat_model="$build/test-models/tiny-qwen2.gguf"
cmake --build "$build" --target ardvex ardvex_test_models >/dev/null

# shellcheck source=serve_bench_common.sh
source "$root/bench/serve_bench_common.sh"

# The bomb: one IDAT of deflated zero rows, so the file is tiny.
python3 - "$work/bomb.b64" <<'PY'
import base64, struct, sys, zlib
w = h = 8192
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
z = zlib.compressobj(9)
row = b"\0" * (w * 3 + 1)
parts = [z.compress(row * 64) for _ in range(h // 64)]
idat = b"".join(parts) + z.flush()
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
open(sys.argv[1], "w").write(base64.b64encode(png).decode())
print(f"bomb: {len(png)} bytes declaring {w}x{h} RGB", file=sys.stderr)
PY

body() {  # MODEL_OR_EMPTY OUT
  python3 - "$work/bomb.b64" "$1" "$2" <<'PY'
import json, sys
data = open(sys.argv[1]).read()
body = {"max_tokens": 1, "messages": [{"role": "user", "content": [
    {"type": "text", "text": "what is it"},
    {"type": "image_url", "image_url": {"url": "data:image/png;base64," + data}}]}]}
if sys.argv[2]:
    body["model"] = sys.argv[2]
json.dump(body, open(sys.argv[3], "w"))
PY
}

hwm_mib() {  # PID
  awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"
}

start_ardvex() {  # HOME [SERVE ARGS...]; sets port, front, runner
  local home=$1
  shift
  HOME="$home" ARDVEX_INFERENCE_THREADS=2 ARDVEX_LOG=warn \
    "$build/bin/ardvex" serve --port 0 "$@" >"$home/serve.log" 2>&1 &
  front=$!
  pids+=("$front")
  port=""
  for _ in $(seq 1 300); do
    port=$(jq -r '.port // empty' "$home/.ardvex/serve.pid" 2>/dev/null || true)
    [[ -n "$port" && "$port" != 0 ]] && curl -sf -H "Authorization: Bearer $key" \
      "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { tail -20 "$home/serve.log" >&2; exit 1; }
  runner=$(cat /proc/"$front"/task/*/children | tr ' ' '\n' | grep -m1 . || true)
  [[ -n "$runner" ]] || { echo "no runner child of $front" >&2; exit 1; }
}

stop_ardvex() {
  kill -INT "$front" 2>/dev/null || true
  wait "$front" 2>/dev/null || true
  pids=()
}

run() {  # NAME MODEL_FOR_BODY [SERVE ARGS...]
  local name=$1 model=$2 home start end statuses
  shift 2
  home=$(mktemp -d "$work/home.XXXX")
  body "$model" "$work/body.json"
  start_ardvex "$home" "$@"
  local front_before runner_before
  front_before=$(hwm_mib "$front")
  runner_before=$(hwm_mib "$runner")
  start=$(date +%s.%N)
  for i in $(seq 1 "$parallel"); do
    curl -s -o "$work/answer.$i" -w '%{http_code}\n' -H "Authorization: Bearer $key" \
      -H 'Content-Type: application/json' --data-binary "@$work/body.json" \
      "http://127.0.0.1:$port/v1/chat/completions" >"$work/status.$i" &
  done
  wait $(jobs -p | grep -v -x -F "$(printf '%s\n' "${pids[@]}")" || true) 2>/dev/null || true
  end=$(date +%s.%N)
  statuses=$(cat "$work"/status.* | sort | uniq -c | awk '{ printf "%s×%s ", $1, $2 }')
  local after
  after=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $key" "http://127.0.0.1:$port/health")
  printf '%-11s | %-14s | %6.1f | %5s -> %5s | %5s -> %5s | %s\n' "$name" "$statuses" \
    "$(echo "$end - $start" | bc)" "$front_before" "$(hwm_mib "$front")" "$runner_before" "$(hwm_mib "$runner")" \
    "$after"
  echo "  first answer: $(head -c 200 "$work/answer.1")"
  rm -f "$work"/status.* "$work"/answer.*
  stop_ardvex
}

echo "$parallel parallel bombs; decode budget 1024 MiB, at most 512 MiB for one decoder"
printf '%-11s | %-14s | %6s | %-14s | %-14s | %s\n' run statuses "secs" "front MiB" "runner MiB" "health after"
run decoded ""
run "text model" "$chat_model" --model "$chat_model"
