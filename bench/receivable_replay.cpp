// The receivable replay of every customer over five years of one busy shop: customer_settle against the bare
// cost of its reads (the same all-customer statements, every row stepped and every column fetched, nothing kept).
// Usage: receivable_replay WORK_DIR [ROUNDS]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/config.h"
#include "core/receivable.h"
#include "lib/shop_data.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

// The replay's reads over all customers without a cut-off, run to the end; returns the rows read.
long long read_only(std::uint64_t& checksum) {
  db::Session s = db::Session::reader();
  long long rows = 0;
  for (const auto& sql : receivable::read_statements()) {
    // Unbound parameters are NULL in SQLite, so statements that need a customer or a cut-off are
    // left out.
    if (sql.find(":customer") != std::string::npos || sql.find(":upto") != std::string::npos) continue;
    auto st = s.prepare(sql);
    const int columns = st.get().getColumnCount();
    while (st.executeStep()) {
      ++rows;
      for (int c = 0; c < columns; ++c) {
        SQLite::Column col = st.getColumn(c);
        // A text value adds its byte length and any other its integer value, so "DONE" adds 4 and
        // 250 adds 250. The sum is unsigned, so it may wrap without harm.
        if (col.isText()) checksum += static_cast<std::uint64_t>(col.getBytes());
        else checksum += static_cast<std::uint64_t>(col.getInt64());
      }
    }
  }
  return rows;
}

// Opens its own session, as read_only does, so both timings carry that cost.
std::map<long long, receivable::CustomerResult> settle_all() {
  db::Session s = db::Session::reader();
  return receivable::customer_settle(s);
}

long long scalar(const std::string& sql) {
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: receivable_replay WORK_DIR [ROUNDS]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(argv[1]) / "receivable-data";
  // A count of 0, or text that is not a number, still gives one counted round.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  auto t0 = std::chrono::steady_clock::now();
  const bench::shop::Stats st = bench::shop::generate(cfg.db_file);
  std::printf(
      "  generated in %.1f s: %lld customers (%lld departments), %lld orders, %lld lines, %lld payments (%lld void, "
      "%lld manual allocations, %lld to opening debts), %lld opening debts, %lld stock, %lld container and %lld loss "
      "lines, up to %s\n",
      bench::seconds_since(t0), st.customers, st.departments, st.orders, st.items, st.payments, st.void_payments,
      st.payment_allocs, st.opening_allocs, st.openings, st.stock_lines, st.bucket_lines, st.losses,
      st.last_day.c_str());

  // The replay must account for every cent it read, or the timing means nothing.
  const auto result = settle_all();
  // The sums are whole cents in integers, so the comparison below is exact. A customer without a
  // received value adds 0.
  long long goods = 0, received = 0, due = 0;
  for (const auto& [_, c] : result) {
    goods += c.goods;
    received += c.received.value_or(0);
    due += c.due;
  }
  // IS NOT also keeps rows whose status is NULL, which != would drop. Opening debts are added
  // because the check expects the customers' goods to include them.
  const long long want_goods = scalar("SELECT coalesce(sum(goods_amount), 0) FROM outbound_order WHERE status IS NOT 'VOID'") +
                               scalar("SELECT coalesce(sum(amount), 0) FROM opening_txn");
  const long long want_received = scalar("SELECT coalesce(sum(amount), 0) FROM payment WHERE status IS NOT 'VOID'");
  std::printf("  %zu customers settled: goods %lld.%02lld, received %lld.%02lld, due %lld.%02lld\n", result.size(),
              goods / 100, goods % 100, received / 100, received % 100, due / 100, (due < 0 ? -due : due) % 100);
  if (goods != want_goods || received != want_received) {
    std::fprintf(stderr, "receivable_replay: the replay's sums (%lld, %lld) differ from the tables' (%lld, %lld)\n",
                 goods, received, want_goods, want_received);
    return 1;
  }

  double best_settle = 1e9, best_read = 1e9;
  long long rows = 0;
  std::uint64_t checksum = 0;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the page cache and is not counted
    auto t = std::chrono::steady_clock::now();
    // Assigned, not added, so the printed row count is that of one pass, while the checksum runs
    // on over all rounds, the warm-up included.
    rows = read_only(checksum);
    double read = bench::seconds_since(t);
    t = std::chrono::steady_clock::now();
    // The temporary map is destroyed within this statement, so its clean-up is part of the
    // measured settle time.
    size_t n = settle_all().size();
    double settle = bench::seconds_since(t);
    if (n != result.size()) return 1;
    if (r == 0) continue;
    std::printf("  round %d: read=%.0f ms settle=%.0f ms\n", r, read * 1000, settle * 1000);
    // The smallest time is the one least disturbed by other work on the machine.
    best_read = std::min(best_read, read);
    best_settle = std::min(best_settle, settle);
  }
  // The ratio is read time over settle time, so 1.00 would mean that settling costs no more than
  // reading: 200 ms and 500 ms give 0.40. The two best times may come from different rounds.
  std::printf("receivable replay, %zu customers, %lld rows read (best of %d, checksum %llx): settle=%.0f ms "
              "read-only=%.0f ms ratio=%.2f\n",
              result.size(), rows, rounds, static_cast<unsigned long long>(checksum & 0xffff), best_settle * 1000,
              best_read * 1000, best_read / best_settle);
  return 0;
}
