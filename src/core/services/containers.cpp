/*
 * Tracks returnable containers and their deposits: a running account per customer, department and
 * container kind, beside a log of the movements behind it. bucket_move and deposit_refund load the
 * account into AccountTotals, apply the change, write log lines and save the new totals.
 * recalc_bucket rebuilds an account by replaying its log through the same AccountTotals
 * arithmetic, so a change to how a movement counts must hold for both paths. The deposit held is
 * kept from going below zero at each step.
 */
#include "core/services/containers.h"

#include <algorithm>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

// dept_id and container are NOT NULL with defaults because SQLite treats NULLs as distinct in a
// UNIQUE constraint, and NULL keys would let one customer have several accounts of the same kind.
std::vector<db::Table> container_tables() {
  return {
      {"bucket_account",
       "CREATE TABLE IF NOT EXISTS bucket_account ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "dept_id INTEGER NOT NULL DEFAULT 0, "
       "container VARCHAR(30) NOT NULL DEFAULT '', "
       "issued_qty INTEGER DEFAULT 0, "
       "returned_qty INTEGER DEFAULT 0, "
       "owed_qty INTEGER DEFAULT 0, "
       "deposit_held INTEGER DEFAULT 0, "
       "updated_at DATETIME, "
       "CONSTRAINT uq_bucket_acc UNIQUE (customer_id, dept_id, container))",
       {"CREATE INDEX IF NOT EXISTS ix_bucket_account_customer_id ON bucket_account (customer_id)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_account_dept_id ON bucket_account (dept_id)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_account_container ON bucket_account (container)"}},
      {"bucket_txn",
       "CREATE TABLE IF NOT EXISTS bucket_txn ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "day VARCHAR(10) NOT NULL, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "dept_id INTEGER NOT NULL DEFAULT 0, "
       "container VARCHAR(30) NOT NULL DEFAULT '', "
       "product_id INTEGER REFERENCES product (id), "
       "direction VARCHAR(10) NOT NULL, "
       "qty INTEGER DEFAULT 0, "
       "damaged_qty INTEGER DEFAULT 0, "
       "deposit_price INTEGER DEFAULT 0, "
       "amount INTEGER DEFAULT 0, "
       "method VARCHAR(20), "
       "ref_type VARCHAR(20), "
       "ref_id INTEGER, "
       "remark VARCHAR(200), "
       "void INTEGER DEFAULT 0, "
       "void_at DATETIME, "
       "void_by VARCHAR(40), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_bucket_txn_day ON bucket_txn (day)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_txn_customer_id ON bucket_txn (customer_id)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_txn_dept_id ON bucket_txn (dept_id)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_txn_container ON bucket_txn (container)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_txn_product_id ON bucket_txn (product_id)",
        "CREATE INDEX IF NOT EXISTS ix_bucket_txn_ref ON bucket_txn (ref_type, ref_id)"},
       {"damaged_qty", "amount", "method", "dept_id", "void", "void_at", "void_by"}},
  };
}

// Only containers that are owed carry a deposit. At owed −2, issuing 5 at 30 leaves 3 owed and
// adds 90, not 150, since the first two make up for containers returned in excess.
void AccountTotals::issue(long long qty, long long deposit_price) {
  long long before = owed(), after = before + qty;
  issued += qty;
  held += deposit_price * (std::max(0LL, after) - std::max(0LL, before));
  // A negative qty lowers the deposit and can overshoot: owed 3 with 50 held, issuing −2 at 30
  // would give −10.
  if (held < 0) held = 0;
}

// Releases the deposit on the containers that were still owed and returns the unit price it used,
// so that the caller can log it. With 3 owed, 90 held and no price given, taking back 5 uses 30 a
// piece, releases 90 for three of them and leaves −2 owed.
long long AccountTotals::take_back(long long qty, long long unit) {
  long long before = owed(), after = before - qty, pos = std::max(0LL, before);
  // Without a price, the average deposit per owed container is used, with halves rounded to even:
  // 5 held over 2 gives 2. The test on pos also prevents a division by zero.
  if (unit == 0 && pos > 0 && held > 0) unit = numbers::div_half_even(held, pos);
  returned += qty;
  held = std::max(0LL, held - unit * (pos - std::max(0LL, after)));
  return unit;
}

namespace {

std::string normalised(const std::string& container) {
  return container.empty() ? kUnknownContainer : container;
}

// Reads by position, so the column order must match the SELECT in find_account, which also turns
// NULL counters into 0.
BucketAccount read_account(SQLite::Statement& q) {
  BucketAccount a;
  a.id = q.getColumn(0).getInt64();
  a.customer_id = q.getColumn(1).getInt64();
  a.dept_id = q.getColumn(2).getInt64();
  a.container = q.getColumn(3).getString();
  a.issued_qty = q.getColumn(4).getInt64();
  a.returned_qty = q.getColumn(5).getInt64();
  a.owed_qty = q.getColumn(6).getInt64();
  a.deposit_held = q.getColumn(7).getInt64();
  return a;
}

// Expects a normalised container name: find_account normalises its key but the INSERT stores the
// name as given, so an empty one would be stored where that lookup does not find it.
BucketAccount account_or_new(db::Session& s, long long customer_id, const std::string& container, long long dept_id) {
  if (auto a = find_account(s, customer_id, container, dept_id)) return *a;
  auto q = s.prepare(
      "INSERT INTO bucket_account (customer_id, dept_id, container, issued_qty, returned_qty, owed_qty, deposit_held, "
      "updated_at) VALUES (?, ?, ?, 0, 0, 0, 0, ?)");
  q.bind(1, static_cast<int64_t>(customer_id));
  q.bind(2, static_cast<int64_t>(dept_id));
  q.bind(3, container);
  q.bind(4, time_util::stored_now());
  q.exec();
  BucketAccount a;
  a.id = s.last_id();
  a.customer_id = customer_id;
  a.dept_id = dept_id;
  a.container = container;
  return a;
}

// Writes the totals to the struct as well as the row, so the account handed back to the caller
// agrees with the table. owed_qty is derived from the totals here and not adjusted on its own.
void save(db::Session& s, BucketAccount& a, const AccountTotals& t) {
  a.issued_qty = t.issued;
  a.returned_qty = t.returned;
  a.owed_qty = t.owed();
  a.deposit_held = t.held;
  auto q = s.prepare(
      "UPDATE bucket_account SET issued_qty = ?, returned_qty = ?, owed_qty = ?, deposit_held = ?, updated_at = ? "
      "WHERE id = ?");
  q.bind(1, static_cast<int64_t>(a.issued_qty));
  q.bind(2, static_cast<int64_t>(a.returned_qty));
  q.bind(3, static_cast<int64_t>(a.owed_qty));
  q.bind(4, static_cast<int64_t>(a.deposit_held));
  q.bind(5, time_util::stored_now());
  q.bind(6, static_cast<int64_t>(a.id));
  q.exec();
}

// One log entry before it is written. Issues and returns carry a quantity and unit price with
// amount 0, refunds only an amount; recalc_bucket relies on this split. The callers fill it by
// position, so the field order matters.
struct Line {
  std::string direction;
  long long qty = 0, damaged = 0, deposit_price = 0, amount = 0;
  std::optional<std::string> method;
};

long long write_line(db::Session& s, const BucketAccount& a, const Line& l, const std::optional<std::string>& ref_type,
                     std::optional<long long> ref_id, const std::optional<std::string>& day,
                     const std::optional<std::string>& remark) {
  auto q = s.prepare(
      "INSERT INTO bucket_txn (day, customer_id, dept_id, container, direction, qty, damaged_qty, deposit_price, "
      "amount, method, ref_type, ref_id, remark, void, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  q.bind(1, day.value_or(today()));
  q.bind(2, static_cast<int64_t>(a.customer_id));
  q.bind(3, static_cast<int64_t>(a.dept_id));
  q.bind(4, a.container);
  q.bind(5, l.direction);
  q.bind(6, static_cast<int64_t>(l.qty));
  q.bind(7, static_cast<int64_t>(l.damaged));
  q.bind(8, static_cast<int64_t>(l.deposit_price));
  q.bind(9, static_cast<int64_t>(l.amount));
  // bind with only an index stores NULL, which keeps an absent value distinct from an empty one.
  if (l.method) q.bind(10, *l.method);
  else q.bind(10);
  if (ref_type) q.bind(11, *ref_type);
  else q.bind(11);
  if (ref_id) q.bind(12, static_cast<int64_t>(*ref_id));
  else q.bind(12);
  if (remark) q.bind(13, *remark);
  else q.bind(13);
  q.bind(14, time_util::stored_now());
  q.exec();
  return s.last_id();
}

// The stored owed_qty is left out on purpose of the arithmetic: owed() supplies it, and save
// writes it back.
AccountTotals totals_of(const BucketAccount& a) { return {a.issued_qty, a.returned_qty, a.deposit_held}; }

}  // namespace

// Does not create a missing account, which lets deposit_refund refuse a customer without one.
std::optional<BucketAccount> find_account(db::Session& s, long long customer_id, const std::string& container,
                                          long long dept_id) {
  auto q = s.prepare(
      "SELECT id, customer_id, dept_id, container, coalesce(issued_qty, 0), coalesce(returned_qty, 0), "
      "coalesce(owed_qty, 0), coalesce(deposit_held, 0) FROM bucket_account "
      "WHERE customer_id = ? AND dept_id = ? AND container = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  q.bind(2, static_cast<int64_t>(dept_id));
  q.bind(3, normalised(container));
  if (!q.executeStep()) return std::nullopt;
  return read_account(q);
}

// A product without a container kind of its own counts under its name, so its containers still get
// a separate account. An unknown product falls under the shared unknown kind.
std::string product_container(db::Session& s, long long product_id) {
  auto q = s.prepare("SELECT container, name FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(product_id));
  if (!q.executeStep()) return kUnknownContainer;
  if (!q.isColumnNull(0) && !q.getColumn(0).getString().empty()) return q.getColumn(0).getString();
  return q.getColumn(1).getString();
}

// The issue is applied before the return, so containers handed out and brought back in one move
// offset each other. From an empty account, issuing 5 and returning 2 at 30 raises the deposit to
// 150, then lowers it to 90, with 3 owed. A move with only zeros writes no line but still creates
// the account. Ids of new lines are appended to collect when it is given.
BucketAccount bucket_move(db::Session& s, const BucketMove& m, std::vector<long long>* collect) {
  BucketAccount a = account_or_new(s, m.customer_id, normalised(m.container), m.dept_id);
  AccountTotals t = totals_of(a);
  if (m.issue != 0) {
    t.issue(m.issue, m.deposit_price);
    long long id = write_line(s, a, {"issue", m.issue, 0, m.deposit_price, 0, std::nullopt}, m.ref_type, m.ref_id,
                              m.day, m.remark);
    if (collect) collect->push_back(id);
  }
  // Damaged containers alone also produce a return line. They are recorded there only and do not
  // change the owed count or the deposit.
  if (m.ret != 0 || m.damaged != 0) {
    long long unit = t.take_back(m.ret, m.deposit_price);
    // Logs the unit price take_back settled on, not the one requested, so a replay releases the
    // same deposit.
    long long id =
        write_line(s, a, {"return", m.ret, m.damaged, unit, 0, std::nullopt}, m.ref_type, m.ref_id, m.day, m.remark);
    if (collect) collect->push_back(id);
  }
  save(s, a, t);
  return a;
}

// Starts from empty totals and ignores the stored counters. The lines must be replayed in id
// order, because average prices and the floor at zero depend on what came before.
std::optional<BucketAccount> recalc_bucket(db::Session& s, long long customer_id, const std::string& container,
                                           long long dept_id) {
  const std::string kind = normalised(container);
  // Lines with an empty container are counted under 未知容器. For an empty argument to reach them,
  // that literal has to equal kUnknownContainer.
  auto lines = s.prepare(
      "SELECT direction, coalesce(qty, 0), coalesce(deposit_price, 0), coalesce(amount, 0) FROM bucket_txn "
      "WHERE customer_id = ? AND dept_id = ? AND (container = ? OR (? = '未知容器' AND container = '')) ORDER BY id");
  lines.bind(1, static_cast<int64_t>(customer_id));
  lines.bind(2, static_cast<int64_t>(dept_id));
  lines.bind(3, kind);
  lines.bind(4, kind);
  AccountTotals t;
  bool any = false;
  while (lines.executeStep()) {
    any = true;
    std::string direction = lines.getColumn(0).getString();
    long long qty = lines.getColumn(1).getInt64();
    if (direction == "issue") t.issue(qty, lines.getColumn(2).getInt64());
    else if (direction == "return") t.take_back(qty, lines.getColumn(2).getInt64());
    // This is where refunds take effect, as their direction matches neither branch above. The
    // floor is applied per line, as deposit_refund does, and not once at the end.
    t.held -= lines.getColumn(3).getInt64();
    if (t.held < 0) t.held = 0;
  }
  // Without any lines the account has no basis, so its row is removed instead of being kept with
  // zeros.
  if (!any) {
    auto del = s.prepare("DELETE FROM bucket_account WHERE customer_id = ? AND dept_id = ? AND container = ?");
    del.bind(1, static_cast<int64_t>(customer_id));
    del.bind(2, static_cast<int64_t>(dept_id));
    del.bind(3, kind);
    del.exec();
    return std::nullopt;
  }
  BucketAccount a = account_or_new(s, customer_id, kind, dept_id);
  save(s, a, t);
  return a;
}

// Changes only the deposit, not the container counts. All refusals come before the first write, so
// a refused refund leaves neither a log line nor a changed account.
BucketAccount deposit_refund(db::Session& s, const DepositRefund& r, std::vector<long long>* collect) {
  auto found = find_account(s, r.customer_id, normalised(r.container), r.dept_id);
  if (!found) throw Refusal(400, "这个客户在这种容器上没有押金记录");
  if (r.amount == 0) throw Refusal(400, "退款金额不能为 0");
  BucketAccount a = *found;
  // The limit applies to positive amounts. A negative one passes and raises the deposit: −50 on
  // 100 held gives 150.
  if (r.amount > 0 && r.amount > a.deposit_held)
    throw Refusal(400, "在账押金只有 " + text::yuan(a.deposit_held) + " 元，退不了 " + text::yuan(r.amount) + " 元");
  long long id = write_line(s, a, {"refund", 0, 0, 0, r.amount, r.method}, r.ref_type, r.ref_id, r.day, r.remark);
  if (collect) collect->push_back(id);
  AccountTotals t = totals_of(a);
  t.held -= r.amount;
  if (t.held < 0) t.held = 0;
  save(s, a, t);
  return a;
}

}  // namespace pellory::services
