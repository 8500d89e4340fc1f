# Shared by the serve benchmarks (sourced, never run): a scratch folder, the
# servers started into `pids` stopped on exit, and a free loopback port; for
# the side-by-side runs also starting `ardvex serve`, waiting for a server and
# wrk's request rate. Those read the caller's ardvex_bin, home, key, threads
# and seconds (and `pin`, a command `ardvex serve` starts under, and
# `client_pin`, one wrk starts under, when set), and set server_port and auth.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_healthy() {  # PORT LOG [HEADER]
  for _ in $(seq 1 300); do
    curl -sf -H "Authorization: Bearer $key" ${3:+-H "$3"} "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up:" >&2
  tail -20 "$2" >&2
  exit 1
}

start_ardvex() {  # MODEL_ID
  local model=$1 port=""
  rm -f "$home/.ardvex/serve.pid"
  HOME="$home" ARDVEX_INFERENCE_THREADS="$threads" ARDVEX_LOG=warn \
    ${pin[@]+"${pin[@]}"} "$ardvex_bin" serve --port 0 --model "$model" >"$home/serve.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do
    port=$(jq -r '.port // empty' "$home/.ardvex/serve.pid" 2>/dev/null || true)
    [[ -n "$port" && "$port" != 0 ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { tail -20 "$home/serve.log" >&2; exit 1; }
  wait_healthy "$port" "$home/serve.log"
  server_port=$port
  auth="Authorization: Bearer $key"
}

# The two servers never run a workload at the same time.
stop_servers() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

cat >"$work/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = io.open(os.getenv("BENCH_BODY")):read("*a")
wrk.headers["Content-Type"] = "application/json"
local name, value = os.getenv("BENCH_AUTH"):match("^([^:]+):%s*(.*)$")
wrk.headers[name] = value
EOF

# Requests per second; refuses a run with failed answers.
wrk_rate() {  # PATH BODY_FILE CONNECTIONS
  local out
  out=$(BENCH_BODY="$2" BENCH_AUTH="$auth" ${client_pin[@]+"${client_pin[@]}"} wrk -t1 -c"$3" -d"${seconds}s" --timeout 30s -s "$work/post.lua" \
    "http://127.0.0.1:$server_port$1")
  if grep -q -E 'Non-2xx|Socket errors' <<<"$out"; then
    echo "failed requests during the wrk run on port $server_port$1:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# Busy loops, each pinned to one processor, for the loaded runs.
busy_pids=()
start_busy_loop() {  # CPU
  taskset -c "$1" bash -c 'while :; do :; done' &
  busy_pids+=($!)
}
stop_busy_loops() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
