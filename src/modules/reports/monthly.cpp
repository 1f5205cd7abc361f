// The monthly report: what one month delivered, collected, produced, lost, returned and worked, what every customer
// owes at its end, and which of its orders are still open.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/deposit_replay.h"
#include "core/services/losses.h"
#include "core/services/wages.h"
#include "modules/reports/internal.h"

namespace pellory::modules::reports {

using http::json;

namespace {

// Appended by method_order after the shop's own entries, so these five are present even when the
// dictionary is empty.
constexpr const char* kPayMethods[] = {"现金", "微信", "水票", "对公", "赊账"};
// Limits only the rows returned; the count and amount of open orders cover all of them.
constexpr size_t kOpenOrdersListed = 100;

// The shop's payment methods in display order: its active dictionary entries, then the built-in ones it lacks.
std::vector<std::string> method_order(db::Session& s) {
  std::vector<std::string> out;
  auto q = s.prepare(
      "SELECT name FROM dict_item WHERE kind = 'pay_method' AND coalesce(active, 1) = 1 ORDER BY sort, id");
  while (q.executeStep()) {
    std::string name = q.getColumn(0).getString();
    // A name entered twice keeps its first place. A dictionary of 微信 and 银行卡 gives 微信, 银行卡, 现金,
    // 水票, 对公, 赊账.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  for (const char* m : kPayMethods)
    if (std::find(out.begin(), out.end(), m) == out.end()) out.emplace_back(m);
  return out;
}

// One day's sums, all amounts in cents. tickets is the net of issued and refunded tickets; used
// ones are not part of it.
struct Day {
  long long orders = 0, qty = 0, amount = 0, collected = 0, tickets = 0;
  std::map<std::string, long long> methods;
  std::map<long long, long long> products;  // product id → quantity
};

// Two time spans live side by side here: the first line covers only the month, while the second
// runs from the beginning to the month's end, because debts carry over.
struct Customer {
  long long orders = 0, qty = 0, amount = 0, paid = 0;  // in the month
  long long order_goods = 0, received = 0, opening = 0;  // up to the month's end
};

// One order of the month. The query fills in the identity, and the replay adds the money fields
// later; an order the replay does not return keeps zeros and so is not listed as open.
struct Open {
  long long id = 0, customer_id = 0;
  std::string order_no, day;
  long long receivable = 0, paid = 0, unpaid = 0, goods_unpaid = 0, deposit_unpaid = 0;
};

// Name and unit for display, looked up by product id.
struct Product {
  std::string name, unit;
};

}  // namespace

// Reads each source once for the month, adding to per-day, per-customer and per-product maps as it
// goes. It then settles debts up to the month's end, and only after that builds the JSON rows,
// since the customer rows need all the maps complete. Both bounds are inclusive, and money stays
// in whole cents throughout.
json monthly_report(db::Session& s, const Month& m) {
  const std::string& start = m.start;
  const std::string& end = m.end;

  std::unordered_map<long long, Product> products;
  // Inactive products are loaded too, so that older deliveries still find their name.
  for (auto q = s.prepare("SELECT id, name, coalesce(unit, '') FROM product"); q.executeStep();)
    products[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(2).getString()};

  std::map<std::string, Day> daily;
  std::map<long long, Customer> customers;
  long long out_orders = 0, out_qty = 0, out_amount = 0, deposit_amount = 0;

  std::map<long long, Open> month_orders;  // non-void orders of the month by id
  // IS NOT also keeps orders whose status is null, which a plain <> would drop.
  for (auto q = run(s,
                    "SELECT id, day, customer_id, order_no, coalesce(goods_amount, 0), coalesce(deposit_amount, 0) "
                    "FROM outbound_order WHERE status IS NOT 'VOID' AND day >= ? AND day <= ?",
                    start, end);
       q.executeStep();) {
    Open o;
    o.id = q.getColumn(0).getInt64();
    o.day = q.getColumn(1).getString();
    o.customer_id = q.getColumn(2).getInt64();
    o.order_no = q.getColumn(3).getString();
    const long long goods = q.getColumn(4).getInt64();
    ++out_orders;
    out_amount += goods;
    deposit_amount += q.getColumn(5).getInt64();
    Day& d = daily[o.day];
    ++d.orders;
    d.amount += goods;
    Customer& c = customers[o.customer_id];
    ++c.orders;
    c.amount += goods;
    // The order is moved into the map last, because the lines above still read its day and
    // customer.
    month_orders.emplace(o.id, std::move(o));
  }

  struct ProductSum {
    long long qty = 0, amount = 0;
  };
  std::map<long long, ProductSum> product_sums;
  // Item lines are read separately from the orders, since a join in the first query would count an
  // order once per line. An order with three lines adds 1 to the order count above and three
  // quantities here.
  for (auto q = run(s,
                    "SELECT o.day, o.customer_id, i.product_id, coalesce(i.qty, 0), coalesce(i.amount, 0) "
                    "FROM outbound_item i JOIN outbound_order o ON o.id = i.order_id "
                    "WHERE o.status IS NOT 'VOID' AND o.day >= ? AND o.day <= ?",
                    start, end);
       q.executeStep();) {
    const long long product = q.getColumn(2).getInt64(), qty = q.getColumn(3).getInt64();
    out_qty += qty;
    Day& d = daily[q.getColumn(0).getString()];
    d.qty += qty;
    d.products[product] += qty;
    customers[q.getColumn(1).getInt64()].qty += qty;
    ProductSum& p = product_sums[product];
    p.qty += qty;
    p.amount += q.getColumn(4).getInt64();
  }

  long long collected = 0;
  std::map<std::string, std::pair<long long, long long>> methods;  // method → (amount, count)
  // Payments are counted on the day they were made, whichever order they settle. A customer who
  // only paid this month gets an entry here without having any order in it.
  for (auto q = run(s,
                    "SELECT day, customer_id, coalesce(method, ''), coalesce(amount, 0) FROM payment "
                    "WHERE status IS NOT 'VOID' AND day >= ? AND day <= ?",
                    start, end);
       q.executeStep();) {
    const long long amount = q.getColumn(3).getInt64();
    const std::string method = q.getColumn(2).getString();
    collected += amount;
    auto& [sum, count] = methods[method];
    sum += amount;
    ++count;
    Day& d = daily[q.getColumn(0).getString()];
    d.collected += amount;
    d.methods[method] += amount;
    customers[q.getColumn(1).getInt64()].paid += amount;
  }

  long long tickets_issued = 0, tickets_used = 0, tickets_refunded = 0;
  // A day with 10 tickets issued, 5 used and 3 refunded shows 7. The month's totals keep the three
  // numbers apart.
  for (auto q = run(s, "SELECT day, direction, coalesce(qty, 0) FROM ticket_txn WHERE day >= ? AND day <= ?", start,
                    end);
       q.executeStep();) {
    const std::string direction = q.getColumn(1).getString();
    const long long qty = q.getColumn(2).getInt64();
    Day& d = daily[q.getColumn(0).getString()];
    if (direction == "issue") {
      tickets_issued += qty;
      d.tickets += qty;
    } else if (direction == "use") {
      tickets_used += qty;
    } else if (direction == "refund") {
      tickets_refunded += qty;
      d.tickets -= qty;
    }
  }

  // There is no lower bound: an opening debt booked before the month is still owed at its end.
  for (auto q = run(s, "SELECT customer_id, sum(amount) FROM opening_txn WHERE day <= ? GROUP BY customer_id", end);
       q.executeStep();)
    customers[q.getColumn(0).getInt64()].opening = q.getColumn(1).getInt64();

  // Every customer's goods due and the month's orders still open, as the allocation replay up to the month's end
  // gives them. When nothing it reads is dated after that day, its replay is the whole-history one, which the
  // stored results answer without replaying (the current month, and the last one until the next is booked). Right
  // after start-up, while most of them are stale, the one replay is quicker than the store and two replays.
  long long goods_due_end = 0;
  // Shared by both branches below, so they fill the same fields. The opening debt is taken out of
  // the goods because due_of adds it from opening_txn: goods of 1200 with an opening of 200 leave
  // 1000.
  auto take_customer = [&](long long id, const receivable::CustomerResult& r) {
    Customer& c = customers[id];
    c.order_goods = r.goods - r.opening;
    c.received = r.received.value_or(0);
    goods_due_end += r.due;
  };
  if (receivable::nothing_after(s, end) && !receivable::mostly_stale(s)) {
    for (const auto& [id, r] : receivable::current_customers(s)) take_customer(id, r);
    std::vector<long long> ids;
    ids.reserve(month_orders.size());
    for (const auto& [id, _] : month_orders) ids.push_back(id);
    for (const auto& [id, r] : receivable::current_orders(s, ids)) {
      auto it = month_orders.find(id);
      if (it == month_orders.end()) continue;
      Open& o = it->second;
      // Here there is one finished result per order, so the values are assigned. The other branch
      // sums them up, as the replay reports an order in segments.
      o.receivable = r.goods + r.deposit;
      o.paid = r.paid;
      o.unpaid = r.unpaid;
      o.goods_unpaid = r.goods_unpaid;
      o.deposit_unpaid = r.deposit_unpaid;
    }
  } else {
    std::unordered_set<long long> month_customers;
    for (const auto& [_, o] : month_orders) month_customers.insert(o.customer_id);
    receivable::settle_each(
        s, std::nullopt, end,
        [&](long long id, const std::vector<receivable::Segment>& segments, const receivable::CustomerResult& r) {
          take_customer(id, r);
          // The replay goes through every customer, but only those with an order this month have
          // segments worth searching.
          if (!month_customers.count(id)) return;
          for (const auto& g : segments) {
            auto it = month_orders.find(g.order_id);
            // A customer's segments also include orders from earlier months, which this report
            // does not list.
            if (it == month_orders.end()) continue;
            Open& o = it->second;
            o.receivable += g.goods + g.deposit;
            o.paid += g.paid;
            o.unpaid += g.unpaid;
            o.goods_unpaid += g.goods_unpaid;
            o.deposit_unpaid += g.deposit_unpaid;
          }
        });
  }

  // Only one date is asked for, so the first result is the state at the month's end.
  const auto deposits = services::replay_deposits(s, std::nullopt, {end}).front().by_customer();
  long long deposit_held = 0, bucket_owed = 0;
  for (const auto& [id, d] : deposits) {
    deposit_held += d.held;
    bucket_owed += d.owed;
    // The bare lookup is deliberate: it creates an entry for a customer known only by a deposit.
    // Without it that deposit would be missing from due_end, which is summed over this map.
    customers[id];
  }

  // The balance a customer's statement closes on at the month's end: goods and opening debts, plus the deposit
  // held, less the money received, plus deposit paid back in cash.
  std::unordered_map<long long, services::DepositSums> deposit_of(deposits.begin(), deposits.end());
  // With goods 1000, opening 200, deposit held 60, received 900 and refunded 30, the balance is
  // 1000 + 200 + 60 - 900 + 30 = 390. A customer without deposits uses zeros.
  auto due_of = [&](long long id, const Customer& c) {
    auto d = deposit_of.find(id);
    const services::DepositSums z = d != deposit_of.end() ? d->second : services::DepositSums{};
    return c.order_goods + c.opening + z.held - c.received + z.refunded;
  };

  // The region is kept as JSON so that a null in the database stays null in the reply.
  struct Info {
    std::string name, settle_type;
    json region;
  };
  std::unordered_map<long long, Info> info;
  for (auto q = s.prepare("SELECT id, name, region, coalesce(settle_type, '') FROM customer"); q.executeStep();)
    info[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(3).getString(),
                                       q.isColumnNull(2) ? json(nullptr) : json(q.getColumn(2).getString())};

  long long due_end = 0;
  struct Row {
    long long amount, due;
    json row;
  };
  std::vector<Row> rows;
  for (const auto& [id, c] : customers) {
    const long long due = due_of(id, c);
    // Added before the skip below, so the total covers customers who get no row. One with nothing
    // but an opening debt of 500 raises due_end by 500 and is not listed.
    due_end += due;
    // order_goods reaches back before the month, so a customer with earlier orders stays listed
    // through a month without any.
    if (c.orders == 0 && c.paid == 0 && c.order_goods == 0) continue;
    auto d = deposit_of.find(id);
    const services::DepositSums z = d != deposit_of.end() ? d->second : services::DepositSums{};
    auto ii = info.find(id);
    const Info fallback{"-", "", nullptr};
    const Info& who = ii != info.end() ? ii->second : fallback;
    rows.push_back({c.amount, due,
                    json{{"customer_id", id},
                         {"customer_name", who.name},
                         {"region", who.region},
                         {"settle_type", who.settle_type},
                         {"orders", c.orders},
                         {"qty", c.qty},
                         {"amount", c.amount},
                         {"paid", c.paid},
                         {"due", due},
                         {"deposit_held", z.held},
                         {"bucket_owed", z.owed}}});
  }
  // Largest turnover of the month first, then the larger debt. The map supplies the customers in
  // id order, and the stable sort keeps that order for full ties.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.amount != b.amount ? a.amount > b.amount : a.due > b.due;
  });
  json customer_rows = json::array();
  for (auto& r : rows) customer_rows.push_back(std::move(r.row));

  // The pointers refer into month_orders, which must not change from here until the open rows are
  // built.
  std::vector<const Open*> open;
  long long open_amount = 0;
  for (const auto& [_, o] : month_orders)
    if (o.unpaid > 0) {
      open.push_back(&o);
      open_amount += o.unpaid;
    }
  // Newest day first; a day's orders newest first.
  std::sort(open.begin(), open.end(), [](const Open* a, const Open* b) {
    // The id settles ties within a day, so the order is the same on every run.
    return a->day != b->day ? a->day > b->day : a->id > b->id;
  });
  json open_rows = json::array();
  for (size_t i = 0; i < open.size() && i < kOpenOrdersListed; ++i) {
    const Open& o = *open[i];
    auto ii = info.find(o.customer_id);
    open_rows.push_back({{"id", o.id},
                         {"order_no", o.order_no},
                         {"day", o.day},
                         {"customer_id", o.customer_id},
                         {"customer_name", ii != info.end() ? ii->second.name : "-"},
                         {"receivable", o.receivable},
                         {"paid", o.paid},
                         {"unpaid", o.unpaid},
                         {"goods_unpaid", o.goods_unpaid},
                         {"deposit_unpaid", o.deposit_unpaid}});
  }

  json by_method = json::array();
  const std::vector<std::string> order = method_order(s);
  // Adds one entry per method, with zeros for a method that had no payment, so known methods
  // always appear in the list.
  auto method_entry = [&](const std::string& name) {
    auto it = methods.find(name);
    const auto [amount, count] = it != methods.end() ? it->second : std::pair<long long, long long>{0, 0};
    by_method.push_back({{"method", name}, {"amount", amount}, {"count", count}});
  };
  for (const auto& name : order) method_entry(name);
  // Payments may carry a method that is neither in the active dictionary nor built in, such as a
  // retired one. These follow at the end, so that the entries still add up to the collected total.
  for (const auto& [name, _] : methods)
    if (std::find(order.begin(), order.end(), name) == order.end()) method_entry(name);

  long long produced = 0, damaged = 0;
  // A sum without grouping returns one row even for an empty month, and coalesce turns its null
  // into 0.
  if (auto q = run(s,
                   "SELECT coalesce(sum(qty), 0), coalesce(sum(damaged_qty), 0) FROM production_batch "
                   "WHERE coalesce(void, 0) = 0 AND day >= ? AND day <= ?",
                   start, end);
      q.executeStep()) {
    produced = q.getColumn(0).getInt64();
    damaged = q.getColumn(1).getInt64();
  }

  query::Query lq("loss l");
  lq.where("coalesce(l.void, 0) = 0").where("l.day >= ?", {start}).where("l.day <= ?", {end});
  auto [loss_groups, gain_groups] = services::loss_groups(s, lq);
  long long loss_count = 0;
  // Only the loss groups are counted, not the gains. It has to happen before the groups are moved
  // into the summary.
  for (const auto& g : loss_groups) loss_count += g["rows"].get<long long>();

  long long returned = 0, deposit_refund = 0;
  // One pass gives both sums: CASE yields null for other rows, and sum ignores nulls. The refund
  // side leaves out void rows and those with ref_type 'void', but keeps rows without a ref_type.
  if (auto q = run(s,
                   "SELECT coalesce(sum(CASE WHEN direction = 'return' THEN qty END), 0), "
                   "coalesce(sum(CASE WHEN direction = 'refund' AND coalesce(void, 0) = 0 AND ref_type IS NOT 'void' "
                   "THEN amount END), 0) FROM bucket_txn WHERE day >= ? AND day <= ?",
                   start, end);
      q.executeStep()) {
    returned = q.getColumn(0).getInt64();
    deposit_refund = q.getColumn(1).getInt64();
  }

  double labor_hours = 0;
  services::WageSum labor_cost;
  // A shift without a clock-out is still running and is left out of both hours and cost.
  for (auto q = run(s,
                    "SELECT coalesce(hours, 0), coalesce(hour_price, 0) FROM work_log WHERE coalesce(void, 0) = 0 "
                    "AND clock_out IS NOT NULL AND day >= ? AND day <= ?",
                    start, end);
       q.executeStep();) {
    // Hours are summed unrounded and rounded once in the summary. Three shifts of 7.33 give 21.99
    // and show as 22.0, where rounding each one first would give 21.9. The cost is likewise cut
    // once, on the total.
    labor_hours += q.getColumn(0).getDouble();
    labor_cost.add(q.getColumn(0).getDouble(), q.getColumn(1).getInt64());
  }

  json summary = {{"out_orders", out_orders},
                  {"out_qty", out_qty},
                  {"out_amount", out_amount},
                  {"deposit_amount", deposit_amount},
                  {"collected", collected},
                  {"by_method", std::move(by_method)},
                  {"due_end", due_end},
                  {"goods_due_end", goods_due_end},
                  {"deposit_held", deposit_held},
                  {"bucket_owed", bucket_owed},
                  {"produced", produced},
                  {"damaged", damaged},
                  {"loss_groups", std::move(loss_groups)},
                  {"gain_groups", std::move(gain_groups)},
                  {"loss_count", loss_count},
                  {"returned", returned},
                  {"tickets", {{"issued", tickets_issued}, {"used", tickets_used}, {"refunded", tickets_refunded}}},
                  {"deposit_refund", deposit_refund},
                  {"labor_hours", numbers::round_places(labor_hours, 1)},
                  {"labor_cost", labor_cost.cut()},
                  {"open_order_count", static_cast<long long>(open.size())},
                  {"open_order_amount", open_amount}};

  json daily_rows = json::array();
  // Days come in date order because the map sorts its text keys. A day without any order, payment
  // or ticket entry has no row.
  for (const auto& [day, d] : daily) {
    json methods_of_day = json::object();
    for (const auto& [method, amount] : d.methods) methods_of_day[method] = amount;
    json row = {{"day", day},
                {"out_orders", d.orders},
                {"out_qty", d.qty},
                {"out_amount", d.amount},
                {"collected", d.collected},
                {"methods", std::move(methods_of_day)},
                {"ticket_count", d.tickets}};
    if (!d.products.empty()) {
      json by_product = json::object();
      for (const auto& [id, qty] : d.products) {
        auto p = products.find(id);
        const std::string name = p != products.end() ? p->second.name : "-";
        // The object is keyed by name, so products that share one are added together. Two missing
        // products with 5 and 3 units both fall under "-" and give 8.
        by_product[name] = by_product.value(name, 0LL) + qty;
      }
      row["products"] = std::move(by_product);
    }
    daily_rows.push_back(std::move(row));
  }

  std::vector<std::pair<long long, ProductSum>> product_list(product_sums.begin(), product_sums.end());
  // Products with equal quantities stay in id order, as the map supplied them and the sort is
  // stable.
  std::stable_sort(product_list.begin(), product_list.end(),
                   [](const auto& a, const auto& b) { return a.second.qty > b.second.qty; });
  json product_rows = json::array();
  for (const auto& [id, p] : product_list) {
    auto pi = products.find(id);
    product_rows.push_back({{"product_id", id},
                            {"product_name", pi != products.end() ? pi->second.name : "-"},
                            {"unit", pi != products.end() ? pi->second.unit : ""},
                            {"qty", p.qty},
                            {"amount", p.amount}});
  }

  // The month is returned as the caller sent it, while start and end are the days actually used.
  return {{"month", m.text},         {"start", start},       {"end", end},
          {"summary", summary},      {"daily", daily_rows},  {"customers", customer_rows},
          {"products", product_rows}, {"open_orders", open_rows}};
}

// Answers the report as JSON; monthly_export checks the same permission and parses the month the
// same way.
http::Reply monthly(http::Request& req) {
  security::require(req, "report");
  auto in = http::parse_query(req, {http::optional("month", http::Type::Str)});
  const Month m = month_of(in.opt_str("month"));
  db::Session s = db::Session::reader();
  return http::ok(monthly_report(s, m));
}

}  // namespace pellory::modules::reports
