#!/usr/bin/env bash
# Pellory's benchmarks, each a section that prints its figures and, where there is a yardstick, the ratio.
# Usage: bench/run.sh [section...]   (default: every section; BENCH_ROUNDS, BENCH_SECONDS, BENCH_THREADS,
# BENCH_CONNECTIONS, BENCH_RECEIVABLE_ROUNDS, BENCH_LIST_REQUESTS, BENCH_BACKUP_MB and PELLORY_BENCH_BUILD adjust the runs).
# Loopback only.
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

# Authenticated GET /api/auth/me (one HMAC and one indexed lookup) against /api/health; goal ratio >= 0.5.
section_auth() {
  echo "== authenticated /api/auth/me vs /api/health"
  local port token
  port=$(free_port)
  start_pellory "$port" "$WORK_DIR/auth-data"
  token=$(curl -s -X POST "http://127.0.0.1:$port/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"qelmo482"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [[ -n "$token" ]] || die "login failed"
  compare_rps auth me "http://127.0.0.1:$port/api/auth/me" health "http://127.0.0.1:$port/api/health" \
    -- -H "Authorization: Bearer $token"
}

# Login cost per request, which the 120000 PBKDF2 iterations should dominate.
section_login() {
  echo "== login cost"
  "$BUILD_DIR/login_cost" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_LOGINS:-20}"
}

# Stock line appends through POST /api/stock/inbound against the raw SQLite transaction; goal ratio >= 0.5.
section_appends() {
  echo "== stock appends"
  "$BUILD_DIR/stock_appends" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "$SECONDS_PER_ROUND"
}

# The stock ledger browser on 1,000,000 lines, one month: endpoint against its four queries; goal >= 0.7, < 50 ms.
section_ledger() {
  echo "== stock ledger browser"
  "$BUILD_DIR/ledger_browser" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_LEDGER_LINES:-1000000}"
}

# customer_settle over every customer of five years of one busy shop, against its bare reads; goal ratio >= 0.5.
section_receivable() {
  echo "== receivable replay over five years of one shop"
  "$BUILD_DIR/receivable_replay" "$WORK_DIR" "${BENCH_RECEIVABLE_ROUNDS:-$ROUNDS}"
}

# The order list, one month of five years of one shop, first page of 50: median and worst; goal < 100 ms.
section_orderlist() {
  echo "== outbound order list over five years of one shop"
  "$BUILD_DIR/outbound_list" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_LIST_REQUESTS:-20}"
}

# GET /api/receivables on five years of one shop against customer_settle alone; goal ratio >= 0.8, < 1 s.
section_receivables() {
  echo "== receivables overview over five years of one shop"
  ninja -C "$BUILD_DIR" receivables >"$WORK_DIR/build-receivables.log" 2>&1 || die "build of receivables failed"
  "$BUILD_DIR/receivables" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_RECEIVABLE_ROUNDS:-$ROUNDS}"
}

# GET /api/report/monthly for the last month of five years of one shop against customer_settle plus one container
# replay; goal ratio >= 0.5 and < 1 s. The busiest customer's statement over one year; goal < 100 ms.
section_reports() {
  echo "== monthly report and statement over five years of one shop"
  ninja -C "$BUILD_DIR" reports >"$WORK_DIR/build-reports.log" 2>&1 || die "build of reports failed"
  "$BUILD_DIR/reports" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_RECEIVABLE_ROUNDS:-$ROUNDS}"
}

# GET /api/dashboard on five years of one shop, its last day: right after start-up and once the stored order
# results have caught up, with customer_settle alone for scale; goal < 300 ms.
section_dashboard() {
  echo "== dashboard over five years of one shop"
  ninja -C "$BUILD_DIR" dashboard >"$WORK_DIR/build-dashboard.log" 2>&1 || die "build of dashboard failed"
  "$BUILD_DIR/dashboard" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "${BENCH_RECEIVABLE_ROUNDS:-$ROUNDS}"
}

# Two-line outbound orders through POST /api/outbound against the raw SQLite transaction; goal ratio >= 0.3.
section_orders() {
  echo "== outbound orders"
  "$BUILD_DIR/order_appends" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "$SECONDS_PER_ROUND"
}

# An import of 1,000 customers from a workbook, new and then existing names; goal < 2 s.
section_import() {
  echo "== customer import"
  ninja -C "$BUILD_DIR" import_customers >"$WORK_DIR/build-import.log" 2>&1 || die "build of import_customers failed"
  "$BUILD_DIR/import_customers" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "$ROUNDS"
}

# Stock inbound under load while the nightly backup copies a database of over 500 MB; goal ratio >= 0.7.
section_backup() {
  echo "== stock inbound during the local backup of a large database"
  ninja -C "$BUILD_DIR" backup_load >"$WORK_DIR/build-backup.log" 2>&1 || die "build of backup_load failed"
  "$BUILD_DIR/backup_load" "$BUILD_DIR/pellory" "$WORK_DIR" "$(free_port)" "$SECONDS_PER_ROUND" "${BENCH_BACKUP_MB:-520}"
}

ALL_SECTIONS=(health startup auth login appends ledger receivable receivables reports dashboard orderlist orders import backup)
bench_build
for section in "${@:-${ALL_SECTIONS[@]}}"; do
  declare -F "section_$section" >/dev/null || die "unknown section '$section' (known: ${ALL_SECTIONS[*]})"
  "section_$section"
done
