/*
 * Derives a product's stock from a chain of ledger lines: each new line adds its signed quantity
 * to the balance of the newest one and stores the result. move_stock reads stock_balance and then
 * inserts, so both steps belong in one transaction, or two movements could start from the same
 * balance. Newest means the highest id, not the latest day. recalc_stock rebuilds the stored
 * balances from the directions and quantities alone.
 */
#include "core/services/stock.h"

#include "core/services/numbering.h"
#include "core/time_util.h"

namespace pellory::services {

db::Table stock_ledger_table() {
  return {"stock_ledger",
          "CREATE TABLE IF NOT EXISTS stock_ledger ("
          "id INTEGER NOT NULL PRIMARY KEY, "
          "day VARCHAR(10) NOT NULL, "
          "product_id INTEGER NOT NULL REFERENCES product (id), "
          "direction VARCHAR(4) NOT NULL, "
          "qty INTEGER NOT NULL DEFAULT 0, "
          "ref_type VARCHAR(20), "
          "ref_id INTEGER, "
          "balance_after INTEGER DEFAULT 0, "
          "price INTEGER, "
          "batch_no VARCHAR(40), "
          "remark VARCHAR(200), "
          "void INTEGER DEFAULT 0, "
          "void_at DATETIME, "
          "void_by VARCHAR(40), "
          "created_at DATETIME)",
          {"CREATE INDEX IF NOT EXISTS ix_stock_ledger_day ON stock_ledger (day)",
           "CREATE INDEX IF NOT EXISTS ix_stock_ledger_product_id ON stock_ledger (product_id)",
           "CREATE INDEX IF NOT EXISTS ix_stock_ledger_void ON stock_ledger (void)",
           "CREATE INDEX IF NOT EXISTS ix_stock_ledger_day_live ON stock_ledger (day, void, ref_type)",
           "CREATE INDEX IF NOT EXISTS ix_stock_ledger_ref ON stock_ledger (ref_type, ref_id)"},
          {"price", "batch_no", "void", "void_at", "void_by"}};
}

// Does not look at void, and neither does recalc_stock: marking a line void leaves the stock as it
// was, and only a further line moves it. A NULL balance reads as 0.
long long stock_balance(db::Session& s, long long product_id) {
  auto q = s.prepare("SELECT balance_after FROM stock_ledger WHERE product_id = ? ORDER BY id DESC LIMIT 1");
  q.bind(1, static_cast<int64_t>(product_id));
  if (!q.executeStep() || q.isColumnNull(0)) return 0;
  return q.getColumn(0).getInt64();
}

// With a stock of 10, a qty of -12 is stored as direction "out", qty 12 and balance -2.
long long move_stock(db::Session& s, long long product_id, long long qty, const std::optional<std::string>& ref_type,
                     std::optional<long long> ref_id, std::optional<std::string> day,
                     std::optional<std::string> remark, std::vector<StockLine>* collect, const Purchase& purchase) {
  long long current = stock_balance(s, product_id);
  if (qty == 0) return current;
  StockLine line;
  // An earlier day changes only this column; the balance still continues from the line booked
  // last.
  line.day = day.value_or(today());
  line.product_id = product_id;
  line.direction = qty > 0 ? "in" : "out";
  line.qty = qty > 0 ? qty : -qty;
  line.balance_after = current + qty;
  auto q = s.prepare(
      "INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, ref_id, balance_after, remark, void, "
      "created_at, price, batch_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)");
  q.bind(1, line.day);
  q.bind(2, static_cast<int64_t>(product_id));
  q.bind(3, line.direction);
  q.bind(4, static_cast<int64_t>(line.qty));
  // bind with an index alone stores NULL, so an absent value stays distinct from an empty text or
  // 0.
  if (ref_type) q.bind(5, *ref_type);
  else q.bind(5);
  if (ref_id) q.bind(6, static_cast<int64_t>(*ref_id));
  else q.bind(6);
  q.bind(7, static_cast<int64_t>(line.balance_after));
  if (remark) q.bind(8, *remark);
  else q.bind(8);
  q.bind(9, time_util::stored_now());
  if (purchase.price) q.bind(10, static_cast<int64_t>(*purchase.price));
  else q.bind(10);
  if (purchase.batch_no) q.bind(11, *purchase.batch_no);
  else q.bind(11);
  q.exec();
  // Has to be read before another insert on this session replaces it.
  line.id = s.last_id();
  if (collect) collect->push_back(line);
  return line.balance_after;
}

long long recalc_stock(db::Session& s, long long product_id) {
  auto lines = s.prepare("SELECT id, direction, qty FROM stock_ledger WHERE product_id = ? ORDER BY id");
  lines.bind(1, static_cast<int64_t>(product_id));
  auto update = s.prepare("UPDATE stock_ledger SET balance_after = ? WHERE id = ?");
  long long balance = 0;
  // The new balances are gathered first, so that no row is updated while the SELECT is still
  // stepping through the same table. Lines of in 10, out 3 and in 5 give 10, 7 and 12.
  std::vector<std::pair<long long, long long>> changes;
  while (lines.executeStep()) {
    long long qty = lines.getColumn(2).getInt64();
    balance += lines.getColumn(1).getString() == "in" ? qty : -qty;
    changes.emplace_back(lines.getColumn(0).getInt64(), balance);
  }
  for (const auto& [id, after] : changes) {
    update.bind(1, static_cast<int64_t>(after));
    update.bind(2, static_cast<int64_t>(id));
    update.exec();
    // SQLite refuses new bindings on a stepped statement until it is reset.
    update.reset();
  }
  return balance;
}

}  // namespace pellory::services
