// Stock line appends per second through POST /api/stock/inbound, against the raw SQLite transaction
// (BEGIN IMMEDIATE, read the last balance, insert the line, commit) on a file of its own, in one run.
// Usage: stock_appends PELLORY_BIN WORK_DIR PORT [SECONDS] [CLIENTS]
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/config.h"
#include "core/db/db.h"
#include "core/services/stock.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

double raw_rate(const fs::path& file, double seconds) {
  SQLite::Database conn(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db::configure(conn);
  auto table = services::stock_ledger_table();
  conn.exec("CREATE TABLE IF NOT EXISTS product (id INTEGER PRIMARY KEY)");
  conn.exec("INSERT OR IGNORE INTO product (id) VALUES (1)");
  conn.exec(table.create);
  for (const auto& ix : table.indexes) conn.exec(ix);
  SQLite::Statement last(conn, "SELECT balance_after FROM stock_ledger WHERE product_id = 1 ORDER BY id DESC LIMIT 1");
  SQLite::Statement ins(conn,
                        "INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, balance_after, remark, "
                        "void, created_at) VALUES ('2026-12-15', 1, 'in', 1, 'inbound', ?, '入库', 0, "
                        "'2026-12-15 00:00:00.000000')");
  long long n = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (bench::seconds_since(t0) < seconds) {
    conn.exec("BEGIN IMMEDIATE");
    long long balance = last.executeStep() ? last.getColumn(0).getInt64() : 0;
    last.reset();
    ins.bind(1, static_cast<int64_t>(balance + 1));
    ins.exec();
    ins.reset();
    conn.exec("COMMIT");
    ++n;
  }
  return n / bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stock_appends PELLORY_BIN WORK_DIR PORT [SECONDS] [CLIENTS]\n");
    return 2;
  }
  const fs::path work = argv[2];
  const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
  fs::create_directories(work / "appends-data");
  bench::ServerProcess server(argv[1], (work / "appends-data").string(), std::atoi(argv[3]));
  const int clients = argc > 5 ? std::atoi(argv[5]) : 4;
  const std::string token = server.login("admin", config::init_password());
  double api = 0, raw = 0;
  for (int round = 0; round < 3; ++round) {  // alternate so both see the same machine
    // wrk posts from a few keep-alive connections at once, as staff at several screens would: the writes queue
    // for the database while the next requests are read and checked. wrk is a light client, so on a small machine
    // the cores go to the server rather than to the load generator.
    api += bench::wrk_post_rate(server, "/api/stock/inbound", R"({"items":[{"product_id":1,"qty":1}]})", token,
                               work / "inbound.lua", seconds, clients);
    raw += raw_rate(work / "appends-raw.db", seconds);
  }
  std::printf("stock appends/s: endpoint=%.0f (%d clients) raw=%.0f ratio=%.2f\n", api / 3, clients, raw / 3, api / raw);
  return 0;
}
