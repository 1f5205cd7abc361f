// The nightly local backup of a database of at least 500 MB while stock inbound (POST /api/stock/inbound) is under
// load: the endpoint's throughput while backups run against its throughput without them, alternating in one run.
// The backups are taken inside the serving process, through the same online copy the nightly loop uses.
// Usage: backup_load PELLORY_BIN WORK_DIR PORT [SECONDS] [MEGABYTES] [CLIENTS]
#include <SQLiteCpp/Database.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/config.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

constexpr double kGoal = 0.7;

// A filler table of random blobs up to `megabytes`, written straight through SQLite: it need not be business data,
// only as large as a shop's database after years.
void fill(const fs::path& db, int megabytes) {
  SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
  conn.exec("CREATE TABLE IF NOT EXISTS bench_filler (id INTEGER PRIMARY KEY, payload BLOB)");
  const int rows = megabytes * 16;  // 64 KiB each
  conn.exec("BEGIN");
  conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
            ") INSERT INTO bench_filler (payload) SELECT randomblob(65536) FROM n");
  conn.exec("COMMIT");
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: backup_load PELLORY_BIN WORK_DIR PORT [SECONDS] [MEGABYTES] [CLIENTS]\n");
    return 2;
  }
  const fs::path work = fs::path(argv[2]) / "backup-data";
  const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
  const int megabytes = argc > 5 ? std::atoi(argv[5]) : 520;
  const int clients = argc > 6 ? std::atoi(argv[6]) : 4;
  fs::create_directories(work);
  const fs::path db = work / "korvane_store.db";
  { bench::ServerProcess first(argv[1], work.string(), std::atoi(argv[3])); }  // the schema and its seed rows
  auto t0 = std::chrono::steady_clock::now();
  fill(db, megabytes);
  std::printf("  database %.0f MB, filled in %.1f s\n", fs::file_size(db) / 1048576.0, bench::seconds_since(t0));
  fs::remove_all(work / "backup");

  bench::ServerProcess server(argv[1], work.string(), std::atoi(argv[3]));
  const std::string token = server.login("admin", config::init_password());
  const std::string body = R"({"items":[{"product_id":1,"qty":1}]})";

  double quiet = 0, busy = 0, copy_seconds = 0;
  int copies = 0;
  for (int round = 0; round < 3; ++round) {
    quiet += bench::wrk_post_rate(server, "/api/stock/inbound", body, token, work / "inbound.lua", seconds, clients);

    std::atomic<bool> stop{false};
    std::thread backups([&] {
      httplib::Client cli("127.0.0.1", server.port());
      cli.set_read_timeout(600);
      cli.set_default_headers({{"Authorization", "Bearer " + token}});
      while (!stop) {
        auto c0 = std::chrono::steady_clock::now();
        auto res = cli.Post("/api/system/backup", "", "application/json");
        if (!res || res->status != 200) {
          std::fprintf(stderr, "backup_load: the backup failed\n");
          std::exit(1);
        }
        copy_seconds += bench::seconds_since(c0);
        ++copies;
        // Keep the disk from filling up with half-gigabyte copies.
        fs::remove(nlohmann::json::parse(res->body)["data"]["file"].get<std::string>());
      }
    });
    busy += bench::wrk_post_rate(server, "/api/stock/inbound", body, token, work / "inbound.lua", seconds, clients);
    stop = true;
    backups.join();
    std::printf("  round %d: without=%.0f during=%.0f\n", round + 1, quiet / (round + 1), busy / (round + 1));
  }
  const double ratio = busy / quiet;
  std::printf("stock inbound/s during a %.0f MB backup: without=%.0f during=%.0f (%d clients, %d copies, %.1f s each) "
              "ratio=%.2f goal>=%.1f: %s\n",
              fs::file_size(db) / 1048576.0, quiet / 3, busy / 3, clients, copies, copy_seconds / copies, ratio, kGoal,
              ratio >= kGoal ? "met" : "missed");
  return 0;
}
