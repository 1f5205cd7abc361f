#!/usr/bin/env bash
# Pellory's benchmarks, each a section that prints its figures and, where there is a yardstick, the ratio.
# Usage: bench/run.sh [section...]   (default: every section; BENCH_ROUNDS, BENCH_SECONDS, BENCH_THREADS,
# BENCH_CONNECTIONS and PELLORY_BENCH_BUILD adjust the runs). Loopback only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# /api/health on the service against a bare server with the same library and settings; goal ratio >= 0.8.
section_health() {
  echo "== health: pellory vs bare server (${ROUNDS} x ${SECONDS_PER_ROUND}s, ${WRK_THREADS} threads, ${WRK_CONNECTIONS} connections)"
  local pellory_port bare_port
  pellory_port=$(free_port)
  start_pellory "$pellory_port" "$WORK_DIR/health-data"
  bare_port=$(free_port)
  start_bare "$bare_port"
  compare_rps health pellory "http://127.0.0.1:$pellory_port/api/health" bare "http://127.0.0.1:$bare_port/api/health"
}

# From process start to the first health answer, on an existing data folder; goal < 0.3 s.
section_startup() {
  echo "== startup on an existing data folder"
  "$BUILD_DIR/startup_time" "$BUILD_DIR/pellory" "$WORK_DIR/startup-data" "$(free_port)" "${BENCH_STARTS:-7}"
}

ALL_SECTIONS=(health startup)
bench_build
for section in "${@:-${ALL_SECTIONS[@]}}"; do
  declare -F "section_$section" >/dev/null || die "unknown section '$section' (known: ${ALL_SECTIONS[*]})"
  "section_$section"
done
