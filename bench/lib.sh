# Helpers shared by the benchmark sections of run.sh: the release build, servers on loopback, wrk rounds.
# Sourced, not run. Every process started here is recorded and stopped by its own id on exit.

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO_DIR="$(cd "$BENCH_DIR/.." && pwd)"
BUILD_DIR="${PELLORY_BENCH_BUILD:-$REPO_DIR/build/bench}"
WORK_DIR="$(mktemp -d "${TMPDIR:-/tmp}/pellory-bench.XXXXXX")"

ROUNDS="${BENCH_ROUNDS:-3}"       # alternating rounds per target
SECONDS_PER_ROUND="${BENCH_SECONDS:-5}"
WRK_THREADS="${BENCH_THREADS:-2}"
WRK_CONNECTIONS="${BENCH_CONNECTIONS:-64}"

STARTED_PIDS=()

cleanup() {
  local pid
  for pid in "${STARTED_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK_DIR"
}
trap cleanup EXIT

die() {
  echo "bench: $*" >&2
  exit 1
}

# Release build of the program and the bench tools (the front end is built only when web/ is missing).
bench_build() {
  command -v wrk >/dev/null || die "wrk is not installed (Debian package wrk)"
  local frontend=OFF
  [[ -f "$REPO_DIR/web/index.html" ]] || frontend=ON
  cmake -S "$REPO_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLORY_FRONTEND="$frontend" \
    >"$WORK_DIR/cmake.log" 2>&1 || { cat "$WORK_DIR/cmake.log"; die "cmake failed"; }
  ninja -C "$BUILD_DIR" pellory bare_server startup_time login_cost stock_appends ledger_browser receivable_replay \
    outbound_list order_appends \
    >"$WORK_DIR/build.log" 2>&1 ||
    { tail -40 "$WORK_DIR/build.log"; die "build failed"; }
}

# A loopback port nothing answers on, from a range the system does not hand out on its own.
free_port() {
  local port tries
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + RANDOM % 10000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  die "no free port found"
}

# Body of GET http://127.0.0.1:PORT/PATH (empty when nothing answers).
http_get() {
  local port=$1 path=$2
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&3
    timeout 2 cat <&3
  ) 2>/dev/null | sed '1,/^\r\{0,1\}$/d'
}

# Waits up to 30 s until /api/health on PORT names the application.
wait_health() {
  local port=$1 i
  for ((i = 0; i < 600; i++)); do
    [[ "$(http_get "$port" /api/health)" == *'"app":"Pellory"'* ]] && return 0
    sleep 0.05
  done
  die "nothing answered /api/health on port $port"
}

# Starts the program silently on PORT with a data folder of its own; waits for its health answer.
start_pellory() {
  local port=$1 data=$2
  KF_DATA_DIR="$data" KF_PORT="$port" "$BUILD_DIR/pellory" --silent >"$WORK_DIR/pellory-$port.out" 2>&1 &
  STARTED_PIDS+=($!)
  wait_health "$port"
}

start_bare() {
  local port=$1
  "$BUILD_DIR/bare_server" "$port" >"$WORK_DIR/bare-$port.out" 2>&1 &
  STARTED_PIDS+=($!)
  wait_health "$port"
}

# Requests per second of one wrk round against URL; extra wrk arguments (e.g. -H 'Authorization: ...') follow.
# Socket errors and non-2xx answers are reported on standard error.
wrk_rps() {
  local url=$1
  shift
  local out
  out="$(wrk -t"$WRK_THREADS" -c"$WRK_CONNECTIONS" -d"${SECONDS_PER_ROUND}s" "$@" "$url")"
  if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
    grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s|^|  [$url] |" >&2
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# Alternates wrk rounds over the two URLs (so both see the same machine noise) and prints
# "LABEL rps: NAME_A=… NAME_B=… ratio=…" with the mean of each and A/B. Arguments:
#   LABEL NAME_A URL_A NAME_B URL_B [-- extra wrk arguments for A] (B gets none)
compare_rps() {
  local label=$1 name_a=$2 url_a=$3 name_b=$4 url_b=$5
  shift 5
  [[ "${1:-}" == "--" ]] && shift
  local sum_a=0 sum_b=0 r a b
  for ((r = 1; r <= ROUNDS; r++)); do
    if ((r % 2)); then
      a=$(wrk_rps "$url_a" "$@")
      b=$(wrk_rps "$url_b")
    else
      b=$(wrk_rps "$url_b")
      a=$(wrk_rps "$url_a" "$@")
    fi
    echo "  round $r: $name_a=$a $name_b=$b"
    sum_a=$(awk -v s="$sum_a" -v x="$a" 'BEGIN {print s + x}')
    sum_b=$(awk -v s="$sum_b" -v x="$b" 'BEGIN {print s + x}')
  done
  awk -v l="$label" -v na="$name_a" -v nb="$name_b" -v a="$sum_a" -v b="$sum_b" -v n="$ROUNDS" \
    'BEGIN {printf "%s rps: %s=%.0f %s=%.0f ratio=%.2f\n", l, na, a / n, nb, b / n, (b > 0 ? a / b : 0)}'
}
