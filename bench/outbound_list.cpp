// The order list, GET /api/outbound filtered to one month (first page of 50), on five years of one busy shop:
// the latency of the real program, median and worst of several requests, against the goal of 100 ms.
// Usage: outbound_list PELLORY_BIN WORK_DIR PORT [REQUESTS]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/config.h"
#include "lib/shop_data.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: outbound_list PELLORY_BIN WORK_DIR PORT [REQUESTS]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(argv[2]) / "outbound-list-data";
  const int port = std::atoi(argv[3]);
  const int requests = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  constexpr double kGoalMs = 100;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  auto t0 = std::chrono::steady_clock::now();
  const bench::shop::Stats st = bench::shop::generate(cfg.db_file);
  std::printf("  generated in %.1f s: %lld customers, %lld orders, %lld lines, %lld payments, up to %s\n",
              bench::seconds_since(t0), st.customers, st.orders, st.items, st.payments, st.last_day.c_str());

  // The last month of the history, from its first day to the last generated one.
  const std::string from = st.last_day.substr(0, 8) + "01", to = st.last_day;
  bench::ServerProcess server(argv[1], data_dir.string(), port);
  const std::string token = server.login("admin", config::init_password());
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60);  // a slow answer is a figure to print, not a failure
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string path = "/api/outbound?from=" + from + "&to=" + to + "&page=1&size=50";

  // Right after a start on a database whose stored order results are missing (here: all of them), the list
  // replays the customers it needs while the refresher catches up. That first answer is printed on its own; the
  // figures below are for the running shop, once the refresher has stored every customer.
  {
    auto t = std::chrono::steady_clock::now();
    auto res = cli.Get(path, auth);
    std::printf("  first request with nothing stored: %.0f ms (status %d)\n", bench::seconds_since(t) * 1000,
                res ? res->status : 0);
    t = std::chrono::steady_clock::now();
    SQLite::Database watch(cfg.db_file.string(), SQLite::OPEN_READONLY);
    watch.setBusyTimeout(5000);
    while (watch.execAndGet("SELECT count(*) FROM receivable_dirty").getInt64() > 0) {
      if (bench::seconds_since(t) > 600) {
        std::fprintf(stderr, "outbound_list: the stored order results were not built within 10 minutes\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("  stored order results built by the refresher in %.1f s\n", bench::seconds_since(t));
  }

  long long total = 0;
  std::vector<double> ms;
  for (int i = 0; i < requests + 2; ++i) {  // the first two warm the page cache and are not counted
    auto t = std::chrono::steady_clock::now();
    auto res = cli.Get(path, auth);
    const double took = bench::seconds_since(t) * 1000;
    if (!res || res->status != 200) {
      std::fprintf(stderr, "outbound_list: the request failed (%s)\n",
                   res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
      return 1;
    }
    auto body = nlohmann::json::parse(res->body);
    total = body.value("total", 0LL);
    if (body["data"].size() != std::min<size_t>(50, static_cast<size_t>(total)) || total == 0) {
      std::fprintf(stderr, "outbound_list: unexpected page (%zu rows of %lld)\n", body["data"].size(), total);
      return 1;
    }
    if (i >= 2) ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  const double worst = ms.back();
  std::printf("outbound list, %s to %s (%lld orders), page of 50, %d requests: median=%.1f ms worst=%.1f ms "
              "goal<%.0f ms: %s\n",
              from.c_str(), to.c_str(), total, requests, median, worst, kGoalMs, worst < kGoalMs ? "met" : "missed");
  return 0;
}
