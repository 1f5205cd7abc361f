// The customer statement, whole or for one department: the balance on the eve of the period, the period's orders,
// deposits, payments and cash refunds, and the balance at its end, ready to print for the customer.
#include <algorithm>
#include <map>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/deposit_replay.h"
#include "core/services/numbering.h"
#include "core/services/orders.h"
#include "modules/reports/internal.h"

namespace pellory::modules::reports {

using http::HttpError;
using http::json;

namespace {

constexpr const char* kManyDepts = "多个部门";

// A dept_id of 0 asks for the whole customer. Days are text compared as text, and from and to both
// belong to the period. eve is the day before from, so opening sums (day <= eve) and period sums
// (day >= from) never count a row twice: from 2024-05-01 gives eve 2024-04-30.
struct Period {
  long long customer_id = 0, dept_id = 0;
  std::string from, to, eve;
};

// Rows of the statement's customer, and only its department's when the statement is for one: `sql` has the
// customer as its first parameter and ends where the department's condition goes (on `dept_column`), then `tail`.
template <class... A>
db::Stmt customer_rows(db::Session& s, const Period& p, const std::string& sql, const std::string& dept_column,
                       const std::string& tail, const A&... binds) {
  // Placeholders are bound by position: the customer first, then the extra binds in the order they
  // appear in `sql`, then the department. The department comes last because its condition is
  // appended after `sql`, so `tail` must hold no placeholder of its own.
  const bool dept = p.dept_id != 0;
  auto q = s.prepare(sql + (dept ? " AND " + dept_column + " = ?" : "") + " " + tail);
  int i = 1;
  q.bind(i++, static_cast<int64_t>(p.customer_id));
  (q.bind(i++, binds), ...);
  if (dept) q.bind(i, static_cast<int64_t>(p.dept_id));
  return q;
}

// Reads the first column of the first row, or 0 when there is no row. An SQL sum over no rows
// still yields one row holding NULL, which is why the callers wrap their sums in coalesce.
template <class... A>
long long sum_of(db::Session& s, const std::string& sql, const A&... binds) {
  auto q = run(s, sql, binds...);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

std::string text_or_empty(db::Stmt& q, int col) { return q.isColumnNull(col) ? "" : q.getColumn(col).getString(); }

// The customer's departments by id; department 0 is the customer's own level and named by nothing.
class DeptNames {
 public:
  DeptNames(db::Session& s, long long customer_id) {
    for (auto q = run(s, "SELECT id, name FROM customer_dept WHERE customer_id = ?", static_cast<int64_t>(customer_id));
         q.executeStep();)
      names_[q.getColumn(0).getInt64()] = q.getColumn(1).getString();
  }
  // An id with no row among this customer's departments gets the fixed deleted-department label,
  // so old orders and payments still print after their department is gone.
  std::string operator()(long long dept_id) const {
    if (dept_id == 0) return "";
    auto it = names_.find(dept_id);
    return it != names_.end() ? it->second : services::kDeletedDept;
  }
  bool has(long long dept_id) const { return names_.count(dept_id) > 0; }

 private:
  std::map<long long, std::string> names_;
};

struct Item {
  long long dept_id, qty, amount, deposit;
};

// An order with its header amounts and its items. The header's dept_id may differ from the
// departments of the items, so a department's figures are added up from the items and not from the
// header.
struct OrderRow {
  long long id = 0, dept_id = 0, goods = 0, deposit = 0, receivable = 0;
  std::string order_no, day, status;
  std::vector<Item> items;
  bool is_void() const { return status == "VOID"; }
  // The header's department, or "多个部门" when the items span more than one.
  std::string dept_name(const DeptNames& names) const {
    // Comparing each item with the first is enough to find a mix. With no items the loop finds
    // nothing and the header's department is used.
    for (const auto& it : items)
      if (it.dept_id != items.front().dept_id) return kManyDepts;
    return names(dept_id);
  }
};

// Every order of the customer dated within the period, voided ones included, by (day, id), with its items.
std::vector<OrderRow> period_orders(db::Session& s, const Period& p) {
  std::vector<OrderRow> out;
  // Maps an order id to its position in `out`, so the second query can attach items without
  // searching. Positions stay valid while the vector grows, where pointers to its elements would
  // not.
  std::map<long long, size_t> at;
  const auto cid = static_cast<int64_t>(p.customer_id);
  for (auto q = run(s,
                    "SELECT id, order_no, day, coalesce(status, ''), coalesce(dept_id, 0), coalesce(goods_amount, 0), "
                    "coalesce(deposit_amount, 0), coalesce(receivable, 0) FROM outbound_order "
                    "WHERE customer_id = ? AND day >= ? AND day <= ? ORDER BY day, id",
                    cid, p.from, p.to);
       q.executeStep();) {
    OrderRow o;
    o.id = q.getColumn(0).getInt64();
    o.order_no = q.getColumn(1).getString();
    o.day = q.getColumn(2).getString();
    o.status = q.getColumn(3).getString();
    o.dept_id = q.getColumn(4).getInt64();
    o.goods = q.getColumn(5).getInt64();
    o.deposit = q.getColumn(6).getInt64();
    o.receivable = q.getColumn(7).getInt64();
    // Must come before the push_back: the size at this moment is the index the order is about to
    // get.
    at[o.id] = out.size();
    out.push_back(std::move(o));
  }
  // The filter on customer and days must stay the same as in the order query above. `at.at` throws
  // for an item whose order was not collected there, so widening just one of the two queries would
  // make the statement fail.
  for (auto q = run(s,
                    "SELECT i.order_id, coalesce(i.dept_id, 0), coalesce(i.qty, 0), coalesce(i.amount, 0), "
                    "coalesce(i.deposit_amount, 0) FROM outbound_item i JOIN outbound_order o ON o.id = i.order_id "
                    "WHERE o.customer_id = ? AND o.day >= ? AND o.day <= ? ORDER BY i.id",
                    cid, p.from, p.to);
       q.executeStep();)
    out[at.at(q.getColumn(0).getInt64())].items.push_back(
        {q.getColumn(1).getInt64(), q.getColumn(2).getInt64(), q.getColumn(3).getInt64(), q.getColumn(4).getInt64()});
  return out;
}

// The customer's valid payments dated within the period (only the department's, for a department), by (day, id).
json period_payments(db::Session& s, const Period& p, const DeptNames& names, const std::vector<OrderRow>& orders,
                     long long& total) {
  // Holds pointers into `orders`, so that vector must stay unchanged while this function runs.
  std::map<long long, const OrderRow*> listed;
  for (const auto& o : orders) listed[o.id] = &o;
  const bool dept = p.dept_id != 0;
  // IS NOT 'VOID' also keeps rows whose status is NULL, which <> would drop. The left join keeps
  // payments tied to no order; they get an empty order number.
  auto q = customer_rows(
      s, p,
      "SELECT p.day, coalesce(p.voucher_no, ''), coalesce(p.method, ''), coalesce(p.amount, 0), p.order_id, "
      "coalesce(o.order_no, ''), p.remark, coalesce(p.dept_id, 0) FROM payment p "
      "LEFT JOIN outbound_order o ON o.id = p.order_id WHERE p.customer_id = ? AND p.status IS NOT 'VOID' "
      "AND p.day >= ? AND p.day <= ?",
      "p.dept_id", "ORDER BY p.day, p.id", p.from, p.to);
  json rows = json::array();
  // The caller's variable is overwritten, not added to. It ends as the sum of exactly the payments
  // in the returned rows.
  total = 0;
  while (q.executeStep()) {
    const long long amount = q.getColumn(3).getInt64();
    total += amount;
    json order_id = q.isColumnNull(4) ? json(nullptr) : json(q.getColumn(4).getInt64());
    std::string order_no = q.getColumn(5).getString();
    // A department's statement names only orders it lists itself.
    if (dept && (order_id.is_null() || !listed.count(order_id.get<long long>()))) order_no.clear();
    json row = {{"day", q.getColumn(0).getString()}, {"voucher_no", q.getColumn(1).getString()},
                {"method", q.getColumn(2).getString()}, {"amount", amount},
                {"order_id", std::move(order_id)},      {"order_no", std::move(order_no)},
                {"remark", text_or_empty(q, 6)}};
    // These two fields appear just on a department's statement; the whole customer's payment rows
    // go without them.
    if (dept) {
      row["dept_id"] = q.getColumn(7).getInt64();
      row["dept_name"] = names(q.getColumn(7).getInt64());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Deposit paid back in cash within the period, reverse lines of undone refunds included with their negative amount.
json period_refunds(db::Session& s, const Period& p, const DeptNames& names) {
  // Undone refunds need no filter here: the original and its negative reverse line both appear, so
  // 50 and -50 add up to nothing when both fall in the period.
  auto q = customer_rows(
      s, p,
      "SELECT id, day, coalesce(nullif(container, ''), '未知容器'), coalesce(dept_id, 0), coalesce(amount, 0), "
      "method, remark FROM bucket_txn WHERE customer_id = ? AND direction = 'refund' AND day >= ? AND day <= ?",
      "dept_id", "ORDER BY day, id", p.from, p.to);
  json rows = json::array();
  while (q.executeStep())
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"day", q.getColumn(1).getString()},
                    {"container", q.getColumn(2).getString()},
                    {"dept_id", q.getColumn(3).getInt64()},
                    {"dept_name", names(q.getColumn(3).getInt64())},
                    {"amount", q.getColumn(4).getInt64()},
                    {"method", text_or_empty(q, 5)},
                    {"remark", text_or_empty(q, 6)}});
  return rows;
}

// The container accounts as they stand now, only those with containers owed or stored or deposit held.
json buckets_now(db::Session& s, const Period& p, const DeptNames& names) {
  auto q = customer_rows(
      s, p,
      "SELECT coalesce(nullif(container, ''), '未知容器'), dept_id, coalesce(owed_qty, 0), coalesce(deposit_held, 0) "
      "FROM bucket_account WHERE customer_id = ?",
      "dept_id", "ORDER BY dept_id, container");
  json rows = json::array();
  while (q.executeStep()) {
    // One signed number carries both directions: above zero the customer owes containers, below
    // zero containers are stored for the customer. An owed value of -3 is shown as owed_qty 0 and
    // stored_qty 3, so at most one of the two is ever above zero.
    const long long owed = q.getColumn(2).getInt64(), held = q.getColumn(3).getInt64();
    if (owed == 0 && held == 0) continue;
    rows.push_back({{"container", q.getColumn(0).getString()},
                    {"dept_id", q.getColumn(1).getInt64()},
                    {"dept_name", names(q.getColumn(1).getInt64())},
                    {"owed_qty", std::max(0LL, owed)},
                    {"stored_qty", std::max(0LL, -owed)},
                    {"deposit_held", held}});
  }
  return rows;
}

// Reads columns by position, so it depends on the column order of the SELECT in statement(). A
// NULL code, phone or region stays null in the answer, while a NULL settle_type becomes an empty
// text.
json customer_json(db::Stmt& q) {
  return {{"id", q.getColumn(0).getInt64()},
          {"code", q.isColumnNull(1) ? json(nullptr) : json(q.getColumn(1).getString())},
          {"name", q.getColumn(2).getString()},
          {"phone", q.isColumnNull(3) ? json(nullptr) : json(q.getColumn(3).getString())},
          {"region", q.isColumnNull(4) ? json(nullptr) : json(q.getColumn(4).getString())},
          {"settle_type", text_or_empty(q, 5)}};
}

// Builds the statement from sums over the customer's own rows: a balance at eve, the changes in
// the period, and a closing balance that is the first plus the second. Goods come from order
// headers here, whereas department() takes them from items.
json whole_customer(db::Session& s, const Period& p, json customer) {
  const auto cid = static_cast<int64_t>(p.customer_id);
  const DeptNames names(s, p.customer_id);

  // Opening entries up to eve. They are reported on their own and also added into opening_goods
  // below, so adding both fields together would count them twice.
  const long long opening_credit =
      sum_of(s, "SELECT coalesce(sum(amount), 0) FROM opening_txn WHERE customer_id = ? AND day <= ?", cid, p.eve);
  // Opening entries dated inside the period. They have no order row, so they reach the closing
  // balance through period_amount.
  const long long period_opening = sum_of(
      s, "SELECT coalesce(sum(amount), 0) FROM opening_txn WHERE customer_id = ? AND day >= ? AND day <= ?", cid,
      p.from, p.to);
  const long long opening_goods =
      sum_of(s,
             "SELECT coalesce(sum(goods_amount), 0) FROM outbound_order WHERE customer_id = ? "
             "AND status IS NOT 'VOID' AND day <= ?",
             cid, p.eve) +
      opening_credit;
  const long long opening_paid = sum_of(
      s, "SELECT coalesce(sum(amount), 0) FROM payment WHERE customer_id = ? AND status IS NOT 'VOID' AND day <= ?",
      cid, p.eve);
  // One replay answers for both days, in the order they are asked for: index 0 is the state at eve
  // and index 1 the state at the period's end. Swapping the days would turn the sign of the
  // period's deposit and refund changes.
  const auto replays = services::replay_deposits(s, p.customer_id, {p.eve, p.to});
  const services::DepositSums at_eve = replays[0].customer(p.customer_id), at_to = replays[1].customer(p.customer_id);

  const auto orders = period_orders(s, p);
  // What each order had been paid by the period's end; the stored results when nothing of the customer's is dated
  // after it (a statement up to today).
  std::map<long long, receivable::OrderResult> settled;
  if (receivable::nothing_after(s, p.to, p.customer_id)) {
    std::vector<long long> ids;
    // Voided orders are left out of the lookup. They still get a row below, with paid 0 and the
    // void flag set.
    for (const auto& o : orders)
      if (!o.is_void()) ids.push_back(o.id);
    settled = receivable::current_orders(s, ids);
  } else {
    settled = receivable::order_settle(s, p.to, std::vector<long long>{p.customer_id});
  }
  // Starts from the period's opening entries, not from 0. As a result it can exceed the sum of
  // goods_amount over the listed orders: entries of 300 and orders of 1000 give 1300.
  long long period_amount = period_opening;
  json order_rows = json::array();
  for (const auto& o : orders) {
    long long paid = 0;
    if (!o.is_void()) {
      period_amount += o.goods;
      // An order missing from the settlement counts as unpaid, so paid stays 0.
      if (auto it = settled.find(o.id); it != settled.end()) paid = it->second.paid;
    }
    long long qty = 0;
    for (const auto& it : o.items) qty += it.qty;
    order_rows.push_back({{"id", o.id},
                          {"order_no", o.order_no},
                          {"day", o.day},
                          {"status", o.status},
                          {"dept_id", o.dept_id},
                          {"dept_name", o.dept_name(names)},
                          {"qty", qty},
                          {"goods_amount", o.goods},
                          {"deposit_amount", o.deposit},
                          {"receivable", o.receivable},
                          {"paid", paid},
                          {"void", o.is_void()}});
  }
  long long period_paid = 0;
  // period_paid is filled by this call and is needed for closing_due, so the call must stay ahead
  // of the answer being built.
  json payments = period_payments(s, p, names, orders, period_paid);

  // Deposits held count as charged, and payments cover goods and deposits alike. Refunded cash is
  // added back because it undoes part of what was paid. With goods 1000, held 200, paid 1100 and
  // refunded 50 the customer owes 1000 + 200 - 1100 + 50 = 150.
  const long long opening_due = opening_goods + at_eve.held - opening_paid + at_eve.refunded;
  // A change between two states, not a sum of the listed orders' deposits, so it is negative when
  // less deposit is held at the end than at eve.
  const long long period_deposit = at_to.held - at_eve.held;
  const long long period_refunded = at_to.refunded - at_eve.refunded;

  // Tickets are summed over all days, unlike the rest of the statement, so the balance does not
  // depend on the chosen period. Directions other than these three are ignored.
  long long issued = 0, used = 0, refunded = 0;
  for (auto q = run(s, "SELECT direction, coalesce(sum(qty), 0) FROM ticket_txn WHERE customer_id = ? GROUP BY direction",
                    cid);
       q.executeStep();) {
    const std::string d = q.getColumn(0).getString();
    const long long qty = q.getColumn(1).getInt64();
    if (d == "issue") issued += qty;
    else if (d == "use") used += qty;
    else if (d == "refund") refunded += qty;
  }

  // closing_due repeats the opening formula for the period's changes: an opening of 150, goods
  // 500, deposit change -20, paid 400 and refunded 20 give 250. deposit_now is the deposit held on
  // the last day of the period, while the buckets are read as they stand today.
  return {{"customer", std::move(customer)},
          {"from", p.from},
          {"to", p.to},
          {"opening_credit", opening_credit},
          {"opening_goods", opening_goods},
          {"opening_paid", opening_paid},
          {"opening_deposit", at_eve.held},
          {"opening_refunded", at_eve.refunded},
          {"opening_due", opening_due},
          {"period_opening", period_opening},
          {"period_amount", period_amount},
          {"period_deposit", period_deposit},
          {"period_paid", period_paid},
          {"period_refunded", period_refunded},
          {"closing_due", opening_due + period_amount + period_deposit - period_paid + period_refunded},
          {"deposit_now", at_to.held},
          {"orders", std::move(order_rows)},
          {"payments", std::move(payments)},
          {"refunds", period_refunds(s, p, names)},
          {"buckets", buckets_now(s, p, names)},
          {"tickets", {{"issued", issued}, {"used", used}, {"refunded", refunded}, {"balance", issued - used - refunded}}}};
}

// The department's share of an order's header deposit: all of it when every item is the department's, else in
// proportion to the items' deposits.
long long deposit_share(const OrderRow& o, long long dept_id) {
  // With a header deposit of 5 and item deposits of 10 for this department out of 20, the share is
  // 5 * 10 / 20 = 2.5, which rounding half to even makes 2.
  long long mine = 0, all = 0;
  bool only_mine = true;
  for (const auto& it : o.items) {
    all += it.deposit;
    if (it.dept_id == dept_id) mine += it.deposit;
    else only_mine = false;
  }
  // The header amount is passed through untouched here, even when the items' own deposits add up
  // to something else.
  if (only_mine) return o.deposit;
  // Mixed items without any deposit give nothing to divide by, so the department gets 0 whatever
  // the header says.
  if (all == 0) return 0;
  return numbers::round_half_even(static_cast<double>(o.deposit) * static_cast<double>(mine) / static_cast<double>(all));
}

// The same statement seen from one department. Goods are summed from the department's items, and
// what it has paid comes from the settlement by order and department, because a payment booked
// elsewhere can still cover its goods. Opening entries stay with the customer and enter none of
// the department's balances.
json department(db::Session& s, const Period& p, json customer, const std::string& dept_name) {
  const auto cid = static_cast<int64_t>(p.customer_id);
  const auto did = static_cast<int64_t>(p.dept_id);
  const DeptNames names(s, p.customer_id);

  const long long opening_goods =
      sum_of(s,
             "SELECT coalesce(sum(i.amount), 0) FROM outbound_item i JOIN outbound_order o ON o.id = i.order_id "
             "WHERE o.customer_id = ? AND o.status IS NOT 'VOID' AND o.day <= ? AND i.dept_id = ?",
             cid, p.eve, did);
  // A running total up to the period's end, opening goods included. closing_due is built from such
  // totals at that day and not from the opening balance plus the changes.
  const long long goods_to =
      sum_of(s,
             "SELECT coalesce(sum(i.amount), 0) FROM outbound_item i JOIN outbound_order o ON o.id = i.order_id "
             "WHERE o.customer_id = ? AND o.status IS NOT 'VOID' AND o.day <= ? AND i.dept_id = ?",
             cid, p.to, did);
  // The opening entries of the customer as a whole, reported for information: opening_due and
  // closing_due below leave them out.
  const long long opening_credit_unit =
      sum_of(s, "SELECT coalesce(sum(amount), 0) FROM opening_txn WHERE customer_id = ? AND day <= ?", cid, p.eve);

  const std::vector<long long> one{p.customer_id};
  // The settlement is worked out twice, as of eve and as of the end, so that the difference shows
  // what was settled onto the department within the period.
  const auto segs_eve = receivable::segment_settle(s, p.eve, one);
  const auto segs_to = receivable::segment_settle(s, p.to, one);
  // The segments are keyed by order and department. This adds up the paid part of the segments
  // whose key names this department, whichever order they belong to.
  auto paid_of = [&](const auto& segs) {
    long long paid = 0;
    for (const auto& [key, g] : segs)
      if (key.second == p.dept_id) paid += g.paid;
    return paid;
  };
  const long long opening_paid = paid_of(segs_eve), paid_to = paid_of(segs_to);

  const auto replays = services::replay_deposits(s, p.customer_id, {p.eve, p.to});
  const services::DepositSums at_eve = replays[0].customer(p.customer_id, p.dept_id),
                              at_to = replays[1].customer(p.customer_id, p.dept_id);

  const std::vector<OrderRow> all_orders = period_orders(s, p);
  std::vector<OrderRow> orders;
  // One item of the department is enough to list the order. The copy keeps the other departments'
  // items too, because deposit_share needs them for the proportion and dept_name needs them to
  // notice a mix.
  for (const auto& o : all_orders)
    if (std::any_of(o.items.begin(), o.items.end(), [&](const Item& it) { return it.dept_id == p.dept_id; }))
      orders.push_back(o);
  long long period_amount = 0, period_deposit_add = 0;
  json order_rows = json::array();
  for (const auto& o : orders) {
    long long qty = 0, goods = 0;
    for (const auto& it : o.items)
      if (it.dept_id == p.dept_id) {
        qty += it.qty;
        goods += it.amount;
      }
    // Worked out for voided orders as well, since their row shows it, but added to the period's
    // total just for the others.
    const long long share = deposit_share(o, p.dept_id);
    long long paid = 0;
    if (!o.is_void()) {
      period_amount += goods;
      period_deposit_add += share;
      // What this department's part of the order had been paid by the period's end, not what the
      // whole order had been paid.
      if (auto it = segs_to.find({o.id, p.dept_id}); it != segs_to.end()) paid = it->second.paid;
    }
    order_rows.push_back({{"id", o.id},
                          {"order_no", o.order_no},
                          {"day", o.day},
                          {"status", o.status},
                          {"dept_id", o.dept_id},
                          {"dept_name", o.dept_name(names)},
                          {"qty", qty},
                          {"goods_amount", goods},
                          {"deposit_amount", share},
                          {"receivable", goods + share},
                          {"paid", paid},
                          {"void", o.is_void()}});
  }
  long long paid_own = 0;
  json payments = period_payments(s, p, names, all_orders, paid_own);

  const long long opening_due = opening_goods + at_eve.held - opening_paid + at_eve.refunded;
  // Settled payments and the department's own payments are two different sums. If paid_to is 900
  // and opening_paid 500, period_paid is 400; with 300 booked on the department itself,
  // period_paid_from_unit is the remaining 100.
  const long long period_paid = paid_to - opening_paid;
  // opening_credit, period_opening and the tickets are fixed at 0, which keeps the fields of the
  // whole customer's statement present here.
  return {{"customer", std::move(customer)},
          {"dept", {{"id", p.dept_id}, {"name", dept_name}}},
          {"from", p.from},
          {"to", p.to},
          {"opening_goods", opening_goods},
          {"opening_deposit", at_eve.held},
          {"opening_paid", opening_paid},
          {"opening_refunded", at_eve.refunded},
          {"opening_due", opening_due},
          {"opening_credit", 0},
          {"period_opening", 0},
          {"opening_credit_unit", opening_credit_unit},
          {"period_amount", period_amount},
          {"period_deposit_add", period_deposit_add},
          {"period_deposit", at_to.held - at_eve.held},
          {"period_paid", period_paid},
          {"period_paid_own", paid_own},
          {"period_paid_from_unit", period_paid - paid_own},
          {"period_refunded", at_to.refunded - at_eve.refunded},
          {"closing_due", goods_to + at_to.held - paid_to + at_to.refunded},
          {"deposit_now", at_to.held},
          {"orders", std::move(order_rows)},
          {"payments", std::move(payments)},
          {"refunds", period_refunds(s, p, names)},
          {"buckets", buckets_now(s, p, names)},
          {"tickets", {{"issued", 0}, {"used", 0}, {"refunded", 0}, {"balance", 0}}}};
}

}  // namespace

// Checks the permission and the query, settles the period, then hands over to whole_customer() or
// department(). Both get the same Period and customer object, so dates and customer fields are
// decided here once.
http::Reply statement(http::Request& req) {
  security::require(req, "report");
  auto in = http::parse_query(req, {http::required("customer_id", http::Type::Int),
                                    http::optional("from", http::Type::Day), http::optional("to", http::Type::Day),
                                    http::optional("dept_id", http::Type::Int, 0)});
  const std::string today = services::today();
  Period p;
  p.customer_id = in.i64("customer_id");
  p.dept_id = in.is_null("dept_id") ? 0 : in.i64("dept_id");
  // Without dates the period runs from the first of the current month to today: on 2024-05-17 the
  // first eight characters "2024-05-" plus "01" give the start.
  p.from = in.opt_str("from").value_or(today.substr(0, 8) + "01");
  p.to = in.opt_str("to").value_or(today);
  p.eve = days::add(p.from, -1);

  db::Session s = db::Session::reader();
  json customer;
  {
    auto q = run(s, "SELECT id, code, name, phone, region, settle_type FROM customer WHERE id = ?",
                 static_cast<int64_t>(p.customer_id));
    // Checked before any sums, because an unknown customer would otherwise get a statement full of
    // zeros.
    if (!q.executeStep()) throw HttpError(404, "客户不存在");
    customer = customer_json(q);
  }
  if (p.dept_id == 0) return http::ok(whole_customer(s, p, std::move(customer)));

  std::string dept_name;
  {
    // The customer is part of the condition, so an existing department of another customer is
    // refused just like an unknown id.
    auto q = run(s, "SELECT name FROM customer_dept WHERE id = ? AND customer_id = ?", static_cast<int64_t>(p.dept_id),
                 static_cast<int64_t>(p.customer_id));
    if (!q.executeStep()) throw HttpError(400, "部门不属于这个客户");
    dept_name = q.getColumn(0).getString();
  }
  return http::ok(department(s, p, std::move(customer), dept_name));
}

}  // namespace pellory::modules::reports
