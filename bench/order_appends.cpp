// Outbound orders of two lines per second through POST /api/outbound from concurrent clients, against the raw
// SQLite transaction that writes the same rows (head, two lines, two stock lines, the container lines and account
// of the returnable line, the totals and the audit line) on a copy of the same database, in one run.
// Usage: order_appends PELLORY_BIN WORK_DIR PORT [SECONDS] [CLIENTS]
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/registry.h"
#include "core/config.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

constexpr long long kStock = 1000000000;  // enough that no order runs out

// prepare fills this once and both sides use it, so the endpoint and the raw writer book the same
// products for the same customer. An id of 0 means not found yet.
struct Setup {
  long long customer = 0, returnable = 0, plain = 0;
  long long returnable_price = 0, deposit = 0, plain_price = 0;
  std::string container;
};

// One walk-in customer and plenty of stock of a returnable and a plain product, on the program's own schema.
Setup prepare(const fs::path& db_file) {
  db::open(db_file);
  db::init(app::all_tables(), app::seed_steps());
  db::Session s = db::Session::writer();
  Setup out;
  s.exec("INSERT INTO customer (code, name, region, ctype, phone, address, settle_type, is_big, dept_mode) "
         "VALUES ('C0001', '客户0001', '城东', '水店', '13900000001', '城东路1号', '现结', 0, 0)");
  out.customer = s.last_id();
  auto q = s.prepare(
      "SELECT id, coalesce(standard_price, 0), coalesce(default_deposit, 0), coalesce(nullif(container, ''), name), "
      "coalesce(is_returnable, 0) FROM product WHERE coalesce(active, 1) != 0 ORDER BY id");
  while (q.executeStep()) {
    const bool returnable = q.getColumn(4).getInt64() != 0;
    // The first match of each kind wins, since a non-zero id blocks later ones. With products 1
    // and 2 returnable and 3 plain, the pair is 1 and 3.
    if (returnable && !out.returnable) {
      out.returnable = q.getColumn(0).getInt64();
      out.returnable_price = q.getColumn(1).getInt64();
      out.deposit = q.getColumn(2).getInt64();
      out.container = q.getColumn(3).getString();
    } else if (!returnable && !out.plain) {
      out.plain = q.getColumn(0).getInt64();
      out.plain_price = q.getColumn(1).getInt64();
    }
  }
  if (!out.returnable || !out.plain) throw std::runtime_error("the seed has no returnable and plain product pair");
  // RawWriter::order subtracts from the newest balance it finds, so without these lines its
  // balances would start at 0 and go negative.
  for (long long p : {out.returnable, out.plain})
    s.exec("INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, balance_after, remark, void, "
           "created_at) VALUES ('2026-01-01', " + std::to_string(p) + ", 'in', " + std::to_string(kStock) +
           ", 'inbound', " + std::to_string(kStock) + ", '入库', 0, '2026-01-01 00:00:00.000000')");
  // Other connections cannot see the rows until this commit, and both the raw copy and the server
  // depend on them.
  s.commit();
  return out;
}

std::string order_body(const Setup& su) {
  return "{\"customer_id\":" + std::to_string(su.customer) + ",\"driver\":\"老周\",\"items\":[{\"product_id\":" +
         std::to_string(su.returnable) + ",\"qty\":2,\"returned_qty\":2},{\"product_id\":" + std::to_string(su.plain) +
         ",\"qty\":1}]}";
}

// The same rows in one transaction per order, with the reads the writes need (the stock balances and the container
// account) and nothing else: no parsing, permission, price or department checks, numbering scan or answer.
class RawWriter {
 public:
  // Preparing each statement once here keeps SQL compilation out of the measured rate. The file is
  // opened without the create flag, so it must already exist.
  RawWriter(const fs::path& file, const Setup& su)
      : su_(su),
        conn_(file.string(), SQLite::OPEN_READWRITE),
        balance_(conn_, "SELECT balance_after FROM stock_ledger WHERE product_id = ? ORDER BY id DESC LIMIT 1"),
        head_(conn_,
              "INSERT INTO outbound_order (order_no, day, customer_id, dept_id, region, driver, delivery, status, "
              "created_by, created_at) VALUES (?, ?, ?, 0, '城东', '老周', 2, 'DONE', '老板', ?)"),
        item_(conn_,
              "INSERT INTO outbound_item (order_id, product_id, dept_id, batch_no, qty, price, amount, returned_qty, "
              "damaged_return, damaged_out, deposit_price, deposit_amount, owed_qty) "
              "VALUES (?, ?, 0, '', ?, ?, ?, ?, 0, 0, ?, 0, ?)"),
        stock_(conn_,
               "INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, ref_id, balance_after, remark, "
               "void, created_at) VALUES (?, ?, 'out', ?, 'outbound', ?, ?, ?, 0, ?)"),
        account_(conn_,
                 "SELECT id, issued_qty, returned_qty FROM bucket_account WHERE customer_id = ? AND dept_id = 0 AND "
                 "container = ?"),
        new_account_(conn_,
                     "INSERT INTO bucket_account (customer_id, dept_id, container, issued_qty, returned_qty, owed_qty, "
                     "deposit_held, updated_at) VALUES (?, 0, ?, 0, 0, 0, 0, ?)"),
        save_account_(conn_,
                      "UPDATE bucket_account SET issued_qty = ?, returned_qty = ?, owed_qty = 0, deposit_held = 0, "
                      "updated_at = ? WHERE id = ?"),
        bucket_(conn_,
                "INSERT INTO bucket_txn (day, customer_id, dept_id, container, direction, qty, damaged_qty, "
                "deposit_price, amount, ref_type, ref_id, void, created_at) "
                "VALUES (?, ?, 0, ?, ?, 2, 0, ?, 0, 'outbound', ?, 0, ?)"),
        totals_(conn_, "UPDATE outbound_order SET goods_amount = ?, deposit_amount = 0, receivable = ?, dept_id = 0 "
                       "WHERE id = ?"),
        audit_(conn_, "INSERT INTO audit_log (ts, username, action, target, row_id, detail) "
                      "VALUES (?, 'admin', '出库开单', 'outbound_order', ?, ?)") {
    db::configure(conn_);
  }

  void order() {
    const std::string day = "2026-12-15", stamp = "2026-12-15 10:00:00.000000";
    // Takes the write lock before the first read, so the balances and the account read below
    // cannot change before they are written back. Without an explicit transaction each insert
    // would commit by itself, and the rate would measure many commits per order.
    conn_.exec("BEGIN IMMEDIATE");
    char no[32];
    // The counter is raised first, so the numbers run SO202612150001, SO202612150002 and so on.
    // Four digits are a minimum width; number 10000 simply takes five.
    std::snprintf(no, sizeof no, "SO20261215%04lld", ++seq_);
    head_.bind(1, no);
    head_.bind(2, day);
    head_.bind(3, static_cast<int64_t>(su_.customer));
    head_.bind(4, stamp);
    head_.exec();
    // SQLite rejects new bindings on a statement that has been stepped but not reset, so every use
    // in this method ends with a reset.
    head_.reset();
    // Must be read before the next insert, which replaces the connection's last row id.
    const long long id = conn_.getLastInsertRowid();
    const std::string remark = std::string("出库 ") + no;

    // Writes the order line and the stock line of one product. The stock balance is carried
    // forward from the newest ledger line, so the first returnable line stores 1000000000 - 2 =
    // 999999998 and the next order's stores 999999996.
    auto line = [&](long long product, long long qty, long long price, long long returned, long long deposit) {
      item_.bind(1, static_cast<int64_t>(id));
      item_.bind(2, static_cast<int64_t>(product));
      item_.bind(3, static_cast<int64_t>(qty));
      item_.bind(4, static_cast<int64_t>(price));
      item_.bind(5, static_cast<int64_t>(qty * price));
      item_.bind(6, static_cast<int64_t>(returned));
      item_.bind(7, static_cast<int64_t>(deposit));
      // Only a product with a deposit can owe empties. The plain line has 1 out and 0 back but
      // deposit 0, so it stores 0 instead of 1; the returnable line gives 2 - 2 = 0.
      item_.bind(8, static_cast<int64_t>(deposit ? qty - returned : 0));
      item_.exec();
      item_.reset();
      balance_.bind(1, static_cast<int64_t>(product));
      const long long balance = balance_.executeStep() ? balance_.getColumn(0).getInt64() : 0;
      balance_.reset();
      stock_.bind(1, day);
      stock_.bind(2, static_cast<int64_t>(product));
      stock_.bind(3, static_cast<int64_t>(qty));
      stock_.bind(4, static_cast<int64_t>(id));
      stock_.bind(5, static_cast<int64_t>(balance - qty));
      stock_.bind(6, remark);
      stock_.bind(7, stamp);
      stock_.exec();
      stock_.reset();
    };

    // The returnable line: two out, two empties back, so the account's deposit stays as it was.
    account_.bind(1, static_cast<int64_t>(su_.customer));
    account_.bind(2, su_.container);
    long long account = 0, issued = 0, returned = 0;
    if (account_.executeStep()) {
      account = account_.getColumn(0).getInt64();
      issued = account_.getColumn(1).getInt64();
      returned = account_.getColumn(2).getInt64();
    }
    account_.reset();
    // Later orders find the row that the first one inserts. Starting it at zero lets the same
    // update serve both cases: the first order saves 2 and 2, the second reads those and saves 4
    // and 4.
    if (!account) {
      new_account_.bind(1, static_cast<int64_t>(su_.customer));
      new_account_.bind(2, su_.container);
      new_account_.bind(3, stamp);
      new_account_.exec();
      new_account_.reset();
      account = conn_.getLastInsertRowid();
    }
    for (const char* direction : {"issue", "return"}) {
      bucket_.bind(1, day);
      bucket_.bind(2, static_cast<int64_t>(su_.customer));
      bucket_.bind(3, su_.container);
      bucket_.bind(4, direction);
      bucket_.bind(5, static_cast<int64_t>(su_.deposit));
      bucket_.bind(6, static_cast<int64_t>(id));
      bucket_.bind(7, stamp);
      bucket_.exec();
      bucket_.reset();
    }
    // The 2 must match the quantity of the returnable line. Issued and returned rise together,
    // which is why the statement can write owed_qty as a constant 0.
    save_account_.bind(1, static_cast<int64_t>(issued + 2));
    save_account_.bind(2, static_cast<int64_t>(returned + 2));
    save_account_.bind(3, stamp);
    save_account_.bind(4, static_cast<int64_t>(account));
    save_account_.exec();
    save_account_.reset();
    line(su_.returnable, 2, su_.returnable_price, 2, su_.deposit);
    line(su_.plain, 1, su_.plain_price, 0, 0);

    // With a returnable price of 1500 and a plain price of 200 this is 3200. It is stored as goods
    // and as receivable alike, because the order charges no deposit.
    const long long goods = 2 * su_.returnable_price + su_.plain_price;
    totals_.bind(1, static_cast<int64_t>(goods));
    totals_.bind(2, static_cast<int64_t>(goods));
    totals_.bind(3, static_cast<int64_t>(id));
    totals_.exec();
    totals_.reset();
    audit_.bind(1, stamp);
    audit_.bind(2, static_cast<int64_t>(id));
    audit_.bind(3, "客户0001 应收 " + std::to_string(goods / 100));
    audit_.exec();
    audit_.reset();
    conn_.exec("COMMIT");
  }

  // The clock is checked between orders, so the last one may run past the limit. Dividing by the
  // time really elapsed corrects for that: 1000 orders in 5.01 s count as 199.6 per second, not
  // 200.
  double rate(double seconds) {
    long long n = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (bench::seconds_since(t0) < seconds) {
      order();
      ++n;
    }
    return n / bench::seconds_since(t0);
  }

 private:
  Setup su_;
  // Must stay declared before the statements: members are built in this order and destroyed in
  // reverse, and each statement needs an open connection at both ends.
  SQLite::Database conn_;
  SQLite::Statement balance_, head_, item_, stock_, account_, new_account_, save_account_, bucket_, totals_, audit_;
  // Kept across calls to rate, so order numbers do not repeat from one round to the next.
  long long seq_ = 0;
};

long long count(SQLite::Database& conn, const std::string& sql) {
  SQLite::Statement q(conn, sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: order_appends PELLORY_BIN WORK_DIR PORT [SECONDS] [CLIENTS]\n");
    return 2;
  }
  const fs::path work = argv[2], data_dir = work / "orders-data";
  const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
  const int clients = argc > 5 ? std::atoi(argv[5]) : 4;
  constexpr double kGoal = 0.3;

  fs::create_directories(data_dir);
  ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
  const auto& cfg = config::load();
  const Setup su = prepare(cfg.db_file);
  const fs::path raw_file = work / "orders-raw.db";
  // VACUUM INTO refuses a target that already has content, such as the copy from an earlier run.
  fs::remove(raw_file);
  // Taken after prepare has committed and before the server starts, so both sides begin with the
  // same rows. VACUUM INTO also picks up pages still in a write-ahead log, which a plain file copy
  // could miss.
  SQLite::Database(cfg.db_file.string(), SQLite::OPEN_READONLY).exec("VACUUM INTO '" + raw_file.string() + "'");

  bench::ServerProcess server(argv[1], data_dir.string(), std::atoi(argv[3]));
  const std::string token = server.login("admin", config::init_password());
  RawWriter raw_writer(raw_file, su);
  double api = 0, raw = 0;
  for (int round = 0; round < 3; ++round) {  // alternate so both see the same machine
    // wrk posts from a few keep-alive connections at once, as staff at several screens would.
    const double a =
        bench::wrk_post_rate(server, "/api/outbound", order_body(su), token, work / "outbound.lua", seconds, clients);
    const double r = raw_writer.rate(seconds);
    std::printf("  round %d: endpoint=%.0f raw=%.0f\n", round + 1, a, r);
    api += a;
    raw += r;
  }

  // The endpoint must have written what the raw side writes, or the comparison means nothing.
  SQLite::Database check(cfg.db_file.string(), SQLite::OPEN_READONLY);
  const long long orders = count(check, "SELECT count(*) FROM outbound_order");
  const long long items = count(check, "SELECT count(*) FROM outbound_item");
  const long long stock = count(check, "SELECT count(*) FROM stock_ledger WHERE ref_type = 'outbound'");
  const long long buckets = count(check, "SELECT count(*) FROM bucket_txn");
  // 1000 orders, for instance, need 2000 order lines, 2000 outbound stock lines and 2000 container
  // lines, one issue and one return each.
  if (orders == 0 || items != 2 * orders || stock != 2 * orders || buckets != 2 * orders) {
    std::fprintf(stderr, "order_appends: the endpoint wrote %lld orders, %lld lines, %lld stock and %lld container "
                 "lines, not the rows the raw side writes\n", orders, items, stock, buckets);
    return 1;
  }
  // The ratio can use the sums because the division by 3 cancels out. Sums of 3000 and 9000 print
  // 1000, 3000 and 0.33, which meets the goal.
  std::printf("outbound orders/s (two lines, %lld written): endpoint=%.0f (%d clients) raw=%.0f ratio=%.2f "
              "goal>=%.1f: %s\n",
              orders, api / 3, clients, raw / 3, api / raw, kGoal, api / raw >= kGoal ? "met" : "missed");
  return 0;
}
