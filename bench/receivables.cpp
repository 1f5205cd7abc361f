// The receivables overview, GET /api/receivables, on five years of one busy shop: the real program's answer time
// against customer_settle of every customer alone, timed in the same run on the same database. Goal: ratio
// (settle / endpoint) of 0.8 or better, and an answer under 1 s. The rounds run once the program's stored results
// have caught up after start-up; the first answer, before that, is printed apart.
// Usage: receivables PELLORY_BIN WORK_DIR PORT [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/config.h"
#include "core/receivable.h"
#include "lib/rounds.h"
#include "lib/shop_data.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: receivables PELLORY_BIN WORK_DIR PORT [ROUNDS]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(argv[2]) / "receivables-data";
  const int port = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  constexpr double kGoalRatio = 0.8, kGoalMs = 1000;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  auto t0 = std::chrono::steady_clock::now();
  const bench::shop::Stats st = bench::shop::generate(cfg.db_file);
  std::printf("  generated in %.1f s: %lld customers (%lld departments), %lld orders, %lld payments, up to %s\n",
              bench::seconds_since(t0), st.customers, st.departments, st.orders, st.payments, st.last_day.c_str());

  bench::ServerProcess server(argv[1], data_dir.string(), port);
  const std::string token = server.login("admin", config::init_password());
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120);  // a slow answer is a figure to print, not a failure
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

  {
    const long long stale = bench::stale_customers();
    auto t = std::chrono::steady_clock::now();
    auto res = cli.Get("/api/receivables", auth);
    std::printf("  right after start-up, %lld customers stale: %.0f ms (%s)\n", stale, bench::seconds_since(t) * 1000,
                res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
  }
  std::printf("  stored results caught up in %.1f s\n", bench::wait_for_stored_results());
  std::vector<double> endpoint_ms, settle_ms;
  size_t rows = 0, settled = 0;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the page cache and is not counted
    auto t = std::chrono::steady_clock::now();
    auto res = cli.Get("/api/receivables", auth);
    const double took = bench::seconds_since(t) * 1000;
    if (!res || res->status != 200) {
      std::fprintf(stderr, "receivables: the request failed (%s)\n",
                   res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
      return 1;
    }
    rows = nlohmann::json::parse(res->body)["data"].size();

    t = std::chrono::steady_clock::now();
    {
      db::Session s = db::Session::reader();
      settled = receivable::customer_settle(s).size();
    }
    const double settle = bench::seconds_since(t) * 1000;
    if (r == 0) continue;
    std::printf("  round %d: endpoint=%.0f ms customer_settle=%.0f ms\n", r, took, settle);
    endpoint_ms.push_back(took);
    settle_ms.push_back(settle);
  }
  if (rows == 0) {
    std::fprintf(stderr, "receivables: the answer lists no customer\n");
    return 1;
  }
  const double endpoint = bench::median(endpoint_ms), settle = bench::median(settle_ms), ratio = settle / endpoint;
  std::printf("receivables, %zu rows (%zu customers settled), median of %d: endpoint=%.0f ms customer_settle=%.0f ms "
              "ratio=%.2f goal>=%.1f and <%.0f ms: %s\n",
              rows, settled, rounds, endpoint, settle, ratio, kGoalRatio, kGoalMs,
              ratio >= kGoalRatio && endpoint < kGoalMs ? "met" : "missed");
  return 0;
}
