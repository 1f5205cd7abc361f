/*
 * Keeps settled order and customer results in tables, so that a read replays only the customers
 * whose source rows changed. Database triggers put a customer's id into receivable_dirty. Readers
 * take stored rows for unmarked customers and replay the marked ones on the spot, without storing
 * what they get. A background thread later replays marked customers in batches, replaces their
 * rows and removes their marks before it commits. The tables and triggers must exist before
 * seed_cache runs, which discards results stored under another version and marks everyone again.
 */
#include "core/receivable_cache.h"

#include <chrono>
#include <string>

#include "core/json_text.h"
#include "core/log.h"

namespace pellory::receivable {

namespace {

// Bump when the replay's rules change, so that results stored by an older build are thrown away at start-up.
constexpr int kCacheVersion = 2;
// Also the loop's stop signal in run(): a batch smaller than this means that no marks are left.
constexpr size_t kRefreshChunk = 10;
constexpr auto kRefreshEvery = std::chrono::seconds(3);

// What marks a customer stale: one INSERT per trigger, fed by a SELECT yielding customer ids.
std::string mark(const std::string& select) {
  // customer_id is the primary key of receivable_dirty, so a customer changed many times still has
  // a single mark.
  return "INSERT OR IGNORE INTO receivable_dirty (customer_id) " + select + ";";
}

// After insert, update and delete on `table`; `of_row(alias)` gives the SELECT for the row NEW or OLD.
std::vector<std::string> triggers(const std::string& table, std::string (*of_row)(const std::string&)) {
  // A trigger already present under its name is kept, so editing a body here does not by itself
  // reach an existing database.
  const std::string base = "CREATE TRIGGER IF NOT EXISTS trg_receivable_" + table;
  // An update marks both sides: an order moved from customer 3 to customer 5 changes what each of
  // them owes.
  return {
      base + "_ins AFTER INSERT ON " + table + " BEGIN " + mark(of_row("NEW")) + " END",
      base + "_upd AFTER UPDATE ON " + table + " BEGIN " + mark(of_row("OLD")) + " " + mark(of_row("NEW")) + " END",
      base + "_del AFTER DELETE ON " + table + " BEGIN " + mark(of_row("OLD")) + " END",
  };
}

// The NULL filter matters: SQLite would give a NULL in an INTEGER PRIMARY KEY column a made-up id,
// marking a customer that may not exist.
std::string own_customer(const std::string& row) {
  return "SELECT " + row + ".customer_id WHERE " + row + ".customer_id IS NOT NULL";
}
// Looks the customer up while the trigger runs. If the order row is already gone this yields
// nothing, and the mark comes from the order's own delete trigger.
std::string order_customer(const std::string& row) {
  return "SELECT customer_id FROM outbound_order WHERE id = " + row + ".order_id AND customer_id IS NOT NULL";
}
std::string payment_customer(const std::string& row) {
  return "SELECT customer_id FROM payment WHERE id = " + row + ".payment_id AND customer_id IS NOT NULL";
}

// Replacing by order_id lets an order that changed customers be taken over by whichever is stored
// later; the former customer's drop, which goes by customer_id, then leaves the new row alone.
void store(db::Session& w, long long key, const OrderResult& r) {
  auto q = w.prepare(
      "INSERT OR REPLACE INTO receivable_cache (order_id, customer_id, day, order_no, opening, goods, deposit, "
      "goods_left, dep_paid, goods_unpaid, deposit_unpaid, unpaid, goods_paid, paid) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // One running index over all 14 parameters, so the order of the binds below must follow the
  // column list above.
  int i = 0;
  for (long long v : {key, r.customer_id}) q.bind(++i, static_cast<int64_t>(v));
  q.bind(++i, r.day);
  q.bind(++i, r.order_no);
  q.bind(++i, r.opening ? 1 : 0);
  for (long long v : {r.goods, r.deposit, r.left, r.dep_paid, r.goods_unpaid, r.deposit_unpaid, r.unpaid, r.goods_paid,
                      r.paid})
    q.bind(++i, static_cast<int64_t>(v));
  q.exec();
}

// A customer's result as one compact JSON array; the departments are a nested array of their figures.
std::string encode(const CustomerResult& c) {
  // The layout is positional: 0 to 8 are figures, 9 received, 10 prepaid, 11 due, 12 the
  // departments. Change it together with decode() and raise kCacheVersion, or rows already stored
  // will be misread.
  nlohmann::json depts = nlohmann::json::array();
  for (const auto& [_, d] : c.by_dept)
    depts.push_back({d.dept_id, d.goods, d.deposit, d.goods_unpaid, d.deposit_unpaid, d.paid, d.received, d.unpaid});
  nlohmann::json row = {c.goods,   c.deposit, c.goods_unpaid,   c.deposit_unpaid, c.goods_paid,
                        c.deposit_paid, c.paid, c.opening, c.opening_unpaid, nullptr,
                        c.prepaid, c.due,     std::move(depts)};
  // Slot 9 stays null for a customer without payments, which keeps that case distinct from a
  // received sum of 0.
  if (c.received) row[9] = *c.received;
  return row.dump();
}

CustomerResult decode(const std::string& text) {
  const auto row = nlohmann::json::parse(text);
  CustomerResult c;
  long long* fields[] = {&c.goods, &c.deposit, &c.goods_unpaid, &c.deposit_unpaid, &c.goods_paid,
                         &c.deposit_paid, &c.paid, &c.opening, &c.opening_unpaid};
  // at() throws on a row that is too short, so a wrong layout fails instead of giving zeros.
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = row.at(i).get<long long>();
  if (!row.at(9).is_null()) c.received = row.at(9).get<long long>();
  c.prepaid = row.at(10).get<long long>();
  c.due = row.at(11).get<long long>();
  for (const auto& d : row.at(12)) {
    DeptResult r{d.at(0).get<long long>(), d.at(1).get<long long>(), d.at(2).get<long long>(),
                 d.at(3).get<long long>(), d.at(4).get<long long>(), d.at(5).get<long long>(),
                 d.at(6).get<long long>(), d.at(7).get<long long>()};
    c.by_dept.emplace(r.dept_id, r);
  }
  return c;
}

void drop_customer(db::Session& w, const char* table, long long customer) {
  auto q = w.prepare(std::string("DELETE FROM ") + table + " WHERE customer_id = ?");
  q.bind(1, static_cast<int64_t>(customer));
  q.exec();
}

// `current` excludes the stale ones, so the threshold is a third of the total: 5 stale against 9
// current gives 10 > 9, true; 4 against 8 gives 8 > 8, false.
bool most_of(size_t stale, size_t current) { return stale * 2 > current; }

}  // namespace

// The 18 triggers (three for each of six source tables) are attached to receivable_dirty, which
// they write to. SQLite refuses a trigger on a table that doesn't exist, so the source tables have
// to be created first.
std::vector<db::Table> cache_tables() {
  std::vector<std::string> marks;
  for (auto [table, of_row] : std::initializer_list<std::pair<const char*, std::string (*)(const std::string&)>>{
           {"outbound_order", own_customer},
           {"outbound_item", order_customer},
           {"payment", own_customer},
           {"payment_alloc", payment_customer},
           {"opening_alloc", payment_customer},
           {"opening_txn", own_customer}}) {
    auto t = triggers(table, of_row);
    marks.insert(marks.end(), t.begin(), t.end());
  }
  return {
      {"receivable_cache",
       "CREATE TABLE IF NOT EXISTS receivable_cache ("
       "order_id INTEGER NOT NULL PRIMARY KEY, "  // − customer id for the opening debt
       "customer_id INTEGER NOT NULL, "
       "day VARCHAR(10), order_no VARCHAR(30), opening INTEGER NOT NULL DEFAULT 0, "
       "goods INTEGER NOT NULL, deposit INTEGER NOT NULL, goods_left INTEGER NOT NULL, dep_paid INTEGER NOT NULL, "
       "goods_unpaid INTEGER NOT NULL, deposit_unpaid INTEGER NOT NULL, unpaid INTEGER NOT NULL, "
       "goods_paid INTEGER NOT NULL, paid INTEGER NOT NULL)",
       {"CREATE INDEX IF NOT EXISTS ix_receivable_cache_customer ON receivable_cache (customer_id)"}},
      {"receivable_customer_cache",
       "CREATE TABLE IF NOT EXISTS receivable_customer_cache ("
       "customer_id INTEGER NOT NULL PRIMARY KEY, result TEXT NOT NULL)",
       {}},
      {"receivable_cache_state",
       "CREATE TABLE IF NOT EXISTS receivable_cache_state ("
       "id INTEGER NOT NULL PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)",
       {}},
      {"receivable_dirty", "CREATE TABLE IF NOT EXISTS receivable_dirty (customer_id INTEGER NOT NULL PRIMARY KEY)", marks},
  };
}

void seed_cache(db::Session& s) {
  auto v = s.prepare("SELECT version FROM receivable_cache_state WHERE id = 1");
  // A missing state row counts as a mismatch, so a new database is seeded too.
  const bool current = v.executeStep() && v.getColumn(0).getInt() == kCacheVersion;
  v.reset();
  if (current) return;
  // Marking alone would not do: a stored customer found in none of the three source tables below
  // would get no mark and still pass as current.
  s.exec("DELETE FROM receivable_cache");
  s.exec("DELETE FROM receivable_customer_cache");
  s.exec(
      "INSERT OR IGNORE INTO receivable_dirty (customer_id) "
      "SELECT customer_id FROM outbound_order WHERE customer_id IS NOT NULL "
      "UNION SELECT customer_id FROM payment WHERE customer_id IS NOT NULL "
      "UNION SELECT customer_id FROM opening_txn WHERE customer_id IS NOT NULL");
  // Written last, so that a run failing earlier does not record the version and the next one
  // starts over.
  auto put = s.prepare("INSERT OR REPLACE INTO receivable_cache_state (id, version) VALUES (1, ?)");
  put.bind(1, kCacheVersion);
  put.exec();
}

std::set<long long> stale_customers(db::Session& s) {
  std::set<long long> out;
  auto q = s.prepare("SELECT customer_id FROM receivable_dirty");
  while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
  return out;
}

// Makes the same comparison as current_customers() without decoding any result. With both tables
// empty it is false.
bool mostly_stale(db::Session& s) {
  auto q = s.prepare(
      "SELECT (SELECT count(*) FROM receivable_dirty), (SELECT count(*) FROM receivable_customer_cache "
      "WHERE customer_id NOT IN (SELECT customer_id FROM receivable_dirty))");
  return q.executeStep() &&
         most_of(static_cast<size_t>(q.getColumn(0).getInt64()), static_cast<size_t>(q.getColumn(1).getInt64()));
}

// Ids that can't be resolved are left out of the result: an order that doesn't exist or has no
// customer, or an id with neither a stored nor a replayed row.
std::map<long long, OrderResult> current_orders(db::Session& s, const std::vector<long long>& order_ids) {
  std::map<long long, OrderResult> out;
  const std::set<long long> stale = stale_customers(s);
  std::set<long long> replay;
  std::vector<long long> wanted_stale;
  auto order = s.prepare("SELECT customer_id FROM outbound_order WHERE id = ?");
  auto cached = s.prepare(
      "SELECT customer_id, day, order_no, opening, goods, deposit, goods_left, dep_paid, goods_unpaid, "
      "deposit_unpaid, unpaid, goods_paid, paid FROM receivable_cache WHERE order_id = ? AND customer_id = ?");
  for (long long id : order_ids) {
    // Opening debts carry their customer in the key: id -7 is customer 7, and no order row is
    // looked up.
    long long customer = -id;
    if (id > 0) {
      order.bind(1, static_cast<int64_t>(id));
      const bool found = order.executeStep() && !order.isColumnNull(0);
      if (found) customer = order.getColumn(0).getInt64();
      order.reset();
      if (!found) continue;
    }
    // Only collected here, so that a customer with several wanted orders is replayed once, after
    // the loop.
    if (stale.count(customer)) {
      replay.insert(customer);
      wanted_stale.push_back(id);
      continue;
    }
    // A row stored for another customer under a reused order id is some stale customer's, never this order's.
    cached.bind(1, static_cast<int64_t>(id));
    cached.bind(2, static_cast<int64_t>(customer));
    if (cached.executeStep()) {
      OrderResult r;
      r.customer_id = cached.getColumn(0).getInt64();
      r.day = cached.isColumnNull(1) ? std::string() : cached.getColumn(1).getString();
      r.order_no = cached.isColumnNull(2) ? std::string() : cached.getColumn(2).getString();
      r.opening = cached.getColumn(3).getInt() != 0;
      // Same order as columns 4 to 12 of the SELECT above.
      long long* fields[] = {&r.goods,          &r.deposit, &r.left,       &r.dep_paid, &r.goods_unpaid,
                             &r.deposit_unpaid, &r.unpaid,  &r.goods_paid, &r.paid};
      for (int i = 0; i < 9; ++i) *fields[i] = cached.getColumn(4 + i).getInt64();
      out.emplace(id, std::move(r));
    }
    cached.reset();
  }
  if (!replay.empty()) {
    // The replay returns all orders of these customers; only the ids asked for are copied.
    auto fresh = order_settle(s, std::nullopt, std::vector<long long>(replay.begin(), replay.end()));
    for (long long id : wanted_stale)
      if (auto it = fresh.find(id); it != fresh.end()) out.insert_or_assign(id, std::move(it->second));
  }
  return out;
}

std::map<long long, CustomerResult> current_customers(db::Session& s) {
  const std::set<long long> stale = stale_customers(s);
  std::map<long long, CustomerResult> out;
  auto q = s.prepare("SELECT customer_id, result FROM receivable_customer_cache");
  while (q.executeStep()) {
    const long long id = q.getColumn(0).getInt64();
    if (!stale.count(id)) out.emplace(id, decode(q.getColumn(1).getString()));
  }
  q.reset();
  if (stale.empty()) return out;
  // Right after start-up most customers may be stale: one replay of everything is then cheaper than one per customer.
  if (most_of(stale.size(), out.size())) return customer_settle(s);
  // A stale customer the replay gives nothing for is simply absent, since its stored row was
  // skipped above.
  for (auto& [id, r] : customer_settle(s, std::vector<long long>(stale.begin(), stale.end())))
    out.insert_or_assign(id, std::move(r));
  return out;
}

// Handles up to `limit` marked customers, lowest id first, and returns how many. It doesn't
// commit: reading the marks, storing and unmarking belong in one writing transaction, so that a
// change made in between can't lose its mark.
size_t refresh_stale(db::Session& w, size_t limit) {
  std::vector<long long> customers;
  auto q = w.prepare("SELECT customer_id FROM receivable_dirty ORDER BY customer_id LIMIT ?");
  q.bind(1, static_cast<int64_t>(limit));
  while (q.executeStep()) customers.push_back(q.getColumn(0).getInt64());
  q.reset();
  if (customers.empty()) return 0;
  auto settled = order_settle(w, std::nullopt, customers);
  auto by_customer = customer_settle(w, customers);
  // Dropped for every customer of the batch, including those the replay returns nothing for, so no
  // outdated row survives. It also clears the way for the plain INSERT below.
  for (long long c : customers) {
    drop_customer(w, "receivable_cache", c);
    drop_customer(w, "receivable_customer_cache", c);
  }
  for (const auto& [key, r] : settled) store(w, key, r);
  auto put = w.prepare("INSERT INTO receivable_customer_cache (customer_id, result) VALUES (?, ?)");
  for (const auto& [id, r] : by_customer) {
    put.bind(1, static_cast<int64_t>(id));
    put.bind(2, encode(r));
    put.exec();
    put.reset();
  }
  // Goes by the batch, not by the results: a customer without any would otherwise stay marked, and
  // ten of them with the lowest ids would fill each batch forever.
  for (long long c : customers) {
    auto done = w.prepare("DELETE FROM receivable_dirty WHERE customer_id = ?");
    done.bind(1, static_cast<int64_t>(c));
    done.exec();
  }
  return customers.size();
}

// run() uses mu_, cv_ and stop_ at once, so thread_ has to be declared after them in the class.
CacheRefresher::CacheRefresher() : thread_([this] { run(); }) {}

// The lock is released before join(), because run() needs mu_ to finish. A batch under way is
// completed first.
CacheRefresher::~CacheRefresher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CacheRefresher::run() {
  std::unique_lock lock(mu_);
  // wait_for returns stop_: false after the timeout starts a round, true ends the thread.
  while (!cv_.wait_for(lock, kRefreshEvery, [this] { return stop_; })) {
    // Released while working, so that the destructor can set stop_ and the check inside the loop
    // can lock mu_ itself.
    lock.unlock();
    try {
      bool any = false;
      {
        // Looking with a reader first means an idle round never opens a writer.
        db::Session r = db::Session::reader();
        auto q = r.prepare("SELECT EXISTS(SELECT 1 FROM receivable_dirty)");
        any = q.executeStep() && q.getColumn(0).getInt() != 0;
      }
      // A few customers per writing transaction, so that a request waiting for the writer waits briefly.
      while (any) {
        db::Session w = db::Session::writer();
        const size_t done = refresh_stale(w, kRefreshChunk);
        w.commit();
        std::lock_guard stop_check(mu_);
        // With 25 marks the batches are 10, 10 and 5; with 20 a third, empty one ends the loop.
        any = done == kRefreshChunk && !stop_;
      }
    } catch (const std::exception& e) {
      // An exception leaving the thread would terminate the program; caught here, it ends only
      // this round, and the next follows after the usual wait.
      log::get()->warn(log::with_failure("refreshing the stored order results failed", e));
    }
    lock.lock();
  }
}

}  // namespace pellory::receivable
