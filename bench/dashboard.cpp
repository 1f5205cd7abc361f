// The dashboard, GET /api/dashboard, on five years of one busy shop for its last day: the real program's answer
// time once right after start-up (every customer's stored order results stale, so the goods due is replayed) and
// then, once the store has caught up, the median of the following rounds. customer_settle of every customer alone
// is timed in the same run for scale. Goal: the answer under 300 ms.
// Usage: dashboard PELLORY_BIN WORK_DIR PORT [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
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
    std::fprintf(stderr, "usage: dashboard PELLORY_BIN WORK_DIR PORT [ROUNDS]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(argv[2]) / "dashboard-data";
  const int port = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  constexpr double kGoalMs = 300;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  auto t0 = std::chrono::steady_clock::now();
  const bench::shop::Stats st = bench::shop::generate(cfg.db_file);
  std::printf("  generated in %.1f s: %lld customers, %lld orders, %lld payments, %lld stock lines, up to %s\n",
              bench::seconds_since(t0), st.customers, st.orders, st.payments, st.stock_lines, st.last_day.c_str());

  bench::ServerProcess server(argv[1], data_dir.string(), port);
  const std::string token = server.login("admin", config::init_password());
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120);  // a slow answer is a figure to print, not a failure
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string path = "/api/dashboard?day=" + st.last_day;

  auto ask = [&](nlohmann::json* data) {
    auto t = std::chrono::steady_clock::now();
    auto res = cli.Get(path, auth);
    const double took = bench::seconds_since(t) * 1000;
    if (!res || res->status != 200)
      throw std::runtime_error("the request failed (" +
                               (res ? std::to_string(res->status) : httplib::to_string(res.error())) + ")");
    if (data) *data = nlohmann::json::parse(res->body)["data"];
    return took;
  };

  try {
    const long long stale = bench::stale_customers();
    const double cold = ask(nullptr);
    std::printf("  right after start-up, %lld customers stale: %.0f ms\n", stale, cold);

    std::printf("  stored results caught up in %.1f s\n", bench::wait_for_stored_results());

    std::vector<double> endpoint_ms, settle_ms;
    nlohmann::json data;
    for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the page cache and is not counted
      const double took = ask(&data);
      auto t = std::chrono::steady_clock::now();
      long long due = 0;
      {
        db::Session s = db::Session::reader();
        for (const auto& [_, c] : receivable::customer_settle(s)) due += c.due;
      }
      const double settle = bench::seconds_since(t) * 1000;
      if (data["goods_due"].get<long long>() != due) {
        std::fprintf(stderr, "dashboard: goods_due %lld differs from customer_settle's %lld\n",
                     data["goods_due"].get<long long>(), due);
        return 1;
      }
      if (r == 0) continue;
      std::printf("  round %d: endpoint=%.0f ms customer_settle=%.0f ms\n", r, took, settle);
      endpoint_ms.push_back(took);
      settle_ms.push_back(settle);
    }
    const double endpoint = bench::median(endpoint_ms);
    std::printf("dashboard for %s (%lld orders that day), median of %d: endpoint=%.0f ms (cold %.0f ms) "
                "customer_settle alone=%.0f ms goal<%.0f ms: %s\n",
                st.last_day.c_str(), data["out_orders"].get<long long>(), rounds, endpoint, cold, bench::median(settle_ms),
                kGoalMs, endpoint < kGoalMs ? "met" : "missed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dashboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
