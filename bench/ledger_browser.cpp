// The stock ledger browser on 1,000,000 lines, filtered to one month: latency of the endpoint against the
// same four queries (count, totals, per-day groups, one page) run directly in SQLite, in one run.
// Usage: ledger_browser PELLORY_BIN WORK_DIR PORT [LINES] [REQUESTS]
#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "core/db/schema.h"
#include "core/query.h"
#include "core/services/voiding.h"
#include "app/registry.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

// A year of stock lines over the six starter products, balances chained per product.
void generate(const fs::path& data_dir, long long lines) {
  db::open(data_dir / "korvane_store.db");
  db::init(app::all_tables(), app::seed_steps());
  db::Session s = db::Session::writer();
  auto ins = s.prepare(
      "INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, ref_id, balance_after, remark, void, "
      "created_at) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, 0, '2026-01-01 00:00:00.000000')");
  long long balance[7] = {};
  // The + 1 keeps the last line within the 365 days and the divisor above zero. For 1,000,000
  // lines it gives 2740 a day, so the last index, 999999, falls on day 364, 2026-12-31.
  const long long per_day = lines / 365 + 1;
  std::chrono::sys_days start = std::chrono::year{2026} / 1 / 1;
  for (long long i = 0; i < lines; ++i) {
    std::chrono::year_month_day ymd{start + std::chrono::days(i / per_day)};
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    // Products cycle through ids 1 to 6, which index balance directly; slot 0 stays unused.
    int product = 1 + static_cast<int>(i % 6);
    bool in = i % 3 != 0;
    long long qty = 1 + i % 17;
    balance[product] += in ? qty : -qty;
    ins.bind(1, day);
    ins.bind(2, product);
    ins.bind(3, in ? "in" : "out");
    ins.bind(4, static_cast<int64_t>(qty));
    ins.bind(5, in ? "inbound" : "adjust");
    ins.bind(6, static_cast<int64_t>(balance[product]));
    ins.bind(7, in ? "入库 进货" : "盘点调整 ");
    ins.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // line depends on this.
    ins.reset();
  }
  s.commit();
  // Runs once the rows are in, so that the planner's statistics describe the full table.
  s.exec("ANALYZE");
  s.commit();
}

// The endpoint's four queries, through the same query layer, without HTTP, JSON or the login check.
void direct(const std::string& from, const std::string& to) {
  db::Session s = db::Session::reader();
  query::Page page;
  page.day_from = from;
  page.day_to = to;
  // One filter object serves the three calls below, so totals, day groups and page all cover the
  // same active lines of the month.
  query::Query q("stock_ledger s");
  services::only_active(q, "s.");
  query::in_range(q, "s.day", page);
  query::sums(s, q, {{"rows", "1"}});
  query::by_day(s, q, "s.day", {});
  // The full column list, with the product name lookup, keeps SQLite's share of the work; the
  // callback reads only the id, which leaves out the cost of building whole rows.
  query::paginate(s, q,
                  "s.id, s.day, s.product_id, coalesce((SELECT p.name FROM product p WHERE p.id = s.product_id), '-'), "
                  "s.direction, s.qty, s.ref_type, s.balance_after, s.price, s.batch_no, s.remark, "
                  "coalesce(s.void, 0), s.void_by",
                  query::sorted_query({}, page, "s.day", "s.id"), page,
                  [](SQLite::Statement& r) { return query::json(r.getColumn(0).getInt64()); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ledger_browser PELLORY_BIN WORK_DIR PORT [LINES] [REQUESTS]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const fs::path data_dir = fs::path(argv[2]) / "ledger-data";
  const int port = std::atoi(argv[3]);
  const long long lines = argc > 4 ? std::atoll(argv[4]) : 1000000;
  const int requests = argc > 5 ? std::atoi(argv[5]) : 40;
  // Must lie within the days generate fills. June holds 30 * 2740 = 82,200 lines at the default
  // size, but 100 lines would end on 2026-04-10 and leave the month empty.
  const std::string from = "2026-06-01", to = "2026-06-30";

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  config::load();
  auto t0 = std::chrono::steady_clock::now();
  // Has to come before the rounds, and not only for the rows: it also opens this process's own
  // database, which direct then reads.
  generate(data_dir, lines);
  std::printf("  generated %lld ledger lines in %.1f s\n", lines, bench::seconds_since(t0));

  bench::ServerProcess server(bin, data_dir.string(), port);
  const std::string token = server.login("admin", config::init_password());
  httplib::Client cli("127.0.0.1", port);
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string path = "/api/stock/ledger?from=" + from + "&to=" + to;
  double endpoint = 0, raw = 0;
  // With 40 requests this makes 84 rounds: 0 to 3 go uncounted, and the other 80 split into 40 for
  // each side. Taking turns spreads any drift in the machine's speed over both.
  for (int round = 0; round < 2 * requests + 4; ++round) {  // alternate, first two of each as warm-up
    bool http_turn = round % 2 == 0;
    auto t = std::chrono::steady_clock::now();
    if (http_turn) {
      auto res = cli.Get(path, auth);
      if (!res || res->status != 200) throw std::runtime_error("ledger request failed");
    } else {
      direct(from, to);
    }
    // The conditional picks which of the two sums is added to, so each side gathers only its own
    // rounds.
    if (round >= 4) (http_turn ? endpoint : raw) += bench::seconds_since(t);
  }
  endpoint /= requests;
  raw /= requests;
  // The ratio is direct time over endpoint time: 8 ms against 10 ms prints 0.80, and a value near
  // 1 means that HTTP, JSON and the login check add little.
  std::printf("ledger browser, one month of %lld lines: endpoint=%.2f ms direct=%.2f ms ratio=%.2f\n", lines,
              endpoint * 1000, raw * 1000, raw / endpoint);
  return 0;
}
