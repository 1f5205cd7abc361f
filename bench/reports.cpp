// The reports on five years of one busy shop. GET /api/report/monthly for the last month, against one
// customer_settle of every customer plus one container replay up to the month's end, timed in the same run on the
// same database: goal ratio (settle + replay) / endpoint of 0.5 or better, and an answer under 1 s. The rounds run
// once the program's stored receivable results have caught up after start-up; the first answer, before that, is
// printed apart. Each round checks the report's goods due against the replay's. The statement of the customer with
// the most orders over the last year: goal under 100 ms.
// Usage: reports PELLORY_BIN WORK_DIR PORT [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/config.h"
#include "core/days.h"
#include "core/receivable.h"
#include "core/services/deposit_replay.h"
#include "lib/rounds.h"
#include "lib/shop_data.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

// Milliseconds of one GET, or a negative number when it failed (printed, then the run stops).
double timed_get(httplib::Client& cli, const std::string& path, const httplib::Headers& auth,
                 nlohmann::json* data = nullptr) {
  auto t = std::chrono::steady_clock::now();
  auto res = cli.Get(path.c_str(), auth);
  const double took = bench::seconds_since(t) * 1000;
  if (!res || res->status != 200) {
    std::fprintf(stderr, "reports: %s failed (%s)\n", path.c_str(),
                 res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
    return -1;
  }
  if (data) *data = nlohmann::json::parse(res->body)["data"];
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: reports PELLORY_BIN WORK_DIR PORT [ROUNDS]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(argv[2]) / "reports-data";
  const int port = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  constexpr double kGoalRatio = 0.5, kGoalMonthlyMs = 1000, kGoalStatementMs = 100;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  auto t0 = std::chrono::steady_clock::now();
  const bench::shop::Stats st = bench::shop::generate(cfg.db_file);
  std::printf("  generated in %.1f s: %lld customers, %lld orders, %lld payments, %lld container lines, up to %s\n",
              bench::seconds_since(t0), st.customers, st.orders, st.payments, st.bucket_lines, st.last_day.c_str());

  const std::string month = st.last_day.substr(0, 7);
  const std::string end = days::month_end(std::stoi(month.substr(0, 4)), std::stoul(month.substr(5, 2)));
  const std::string from = days::add(st.last_day, -364);
  long long busiest = 0, busiest_orders = 0;
  {
    db::Session s = db::Session::reader();
    auto q = s.prepare("SELECT customer_id, count(*) AS n FROM outbound_order GROUP BY customer_id ORDER BY n DESC LIMIT 1");
    if (q.executeStep()) {
      busiest = q.getColumn(0).getInt64();
      busiest_orders = q.getColumn(1).getInt64();
    }
  }

  bench::ServerProcess server(argv[1], data_dir.string(), port);
  const std::string token = server.login("admin", config::init_password());
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120);  // a slow answer is a figure to print, not a failure
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string monthly_path = "/api/report/monthly?month=" + month;
  const std::string statement_path = "/api/report/statement?customer_id=" + std::to_string(busiest) + "&from=" + from +
                                     "&to=" + st.last_day;

  // Right after start-up every customer's stored results are stale and the latest month is replayed in full.
  const long long stale = bench::stale_customers();
  const double cold = timed_get(cli, monthly_path, auth);
  if (cold < 0) return 1;
  std::printf("  right after start-up, %lld customers stale: monthly=%.0f ms\n", stale, cold);
  std::printf("  stored results caught up in %.1f s\n", bench::wait_for_stored_results());

  std::vector<double> monthly_ms, base_ms, statement_ms;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the page cache and is not counted
    nlohmann::json report;
    const double monthly = timed_get(cli, monthly_path, auth, &report);
    if (monthly < 0) return 1;
    auto t = std::chrono::steady_clock::now();
    long long goods_due = 0;
    {
      db::Session s = db::Session::reader();
      for (const auto& [_, c] : receivable::customer_settle(s, std::nullopt, end)) goods_due += c.due;
      services::replay_deposits(s, std::nullopt, {end});
    }
    const double base = bench::seconds_since(t) * 1000;
    if (report["summary"]["goods_due_end"].get<long long>() != goods_due) {
      std::fprintf(stderr, "reports: goods_due_end %lld differs from customer_settle's %lld\n",
                   report["summary"]["goods_due_end"].get<long long>(), goods_due);
      return 1;
    }
    const double statement = timed_get(cli, statement_path, auth);
    if (statement < 0) return 1;
    if (r == 0) continue;
    std::printf("  round %d: monthly=%.0f ms settle+replay=%.0f ms statement=%.1f ms\n", r, monthly, base, statement);
    monthly_ms.push_back(monthly);
    base_ms.push_back(base);
    statement_ms.push_back(statement);
  }
  const double monthly = bench::median(monthly_ms), base = bench::median(base_ms), ratio = base / monthly;
  const double statement = bench::median(statement_ms);
  std::printf("reports monthly %s, median of %d: endpoint=%.0f ms customer_settle+container replay=%.0f ms "
              "ratio=%.2f goal>=%.1f and <%.0f ms: %s (cold, right after start-up: %.0f ms)\n",
              month.c_str(), rounds, monthly, base, ratio, kGoalRatio, kGoalMonthlyMs,
              ratio >= kGoalRatio && monthly < kGoalMonthlyMs ? "met" : "missed", cold);
  std::printf("reports statement of customer %lld (%lld orders) %s to %s, median of %d: %.1f ms goal<%.0f ms: %s\n",
              busiest, busiest_orders, from.c_str(), st.last_day.c_str(), rounds, statement, kGoalStatementMs,
              statement < kGoalStatementMs ? "met" : "missed");
  return 0;
}
