// The receivables overview: per customer what it owes in goods and deposits, from one replay and a few sums.
#include <algorithm>
#include <map>

#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/orders.h"
#include "modules/money/internal.h"

namespace pellory::modules::money {

using http::json;

namespace {

struct Customer {
  long long id = 0;
  std::string name, settle_type;
  json region;
  long long dept_mode = 0, active = 1;
};

struct Sums {
  long long paid = 0, deposit = 0, owed = 0, opening_total = 0, cash_refunds = 0;
};

// Adds per-customer sums from one grouped statement: column 0 is the customer, then one value per target.
void add_grouped(db::Session& s, const std::string& sql, std::map<long long, Sums>& out,
                 std::initializer_list<long long Sums::*> members) {
  auto q = s.prepare(sql);
  while (q.executeStep()) {
    Sums& row = out[q.getColumn(0).getInt64()];
    int col = 1;
    for (auto m : members) row.*m = q.getColumn(col++).getInt64();
  }
}

}  // namespace

http::Reply receivables(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();

  std::map<long long, Sums> sums;
  add_grouped(s,
              "SELECT customer_id, sum(coalesce(deposit_held, 0)), "
              "sum(CASE WHEN owed_qty > 0 THEN owed_qty ELSE 0 END) FROM bucket_account GROUP BY customer_id",
              sums, {&Sums::deposit, &Sums::owed});
  add_grouped(s, "SELECT customer_id, sum(amount) FROM opening_txn GROUP BY customer_id", sums,
              {&Sums::opening_total});
  // Deposit paid back in cash; an undone refund carries the negative amount on its reverse line. A plain scan: through
  // the customer index every line would be a lookup of its own.
  add_grouped(s,
              "SELECT customer_id, sum(coalesce(amount, 0)) FROM bucket_txn NOT INDEXED WHERE direction = 'refund' "
              "GROUP BY customer_id",
              sums, {&Sums::cash_refunds});

  std::map<long long, std::string> dept_names;
  auto dq = s.prepare("SELECT id, name FROM customer_dept");
  while (dq.executeStep()) dept_names[dq.getColumn(0).getInt64()] = dq.getColumn(1).getString();

  // The replay reads every valid order and payment; its sums are the customers' goods and money received. Without
  // any order or opening debt it replays nothing, so money taken then (tickets sold) is summed apart.
  const auto settled = receivable::current_customers(s);
  if (settled.empty())
    add_grouped(s, "SELECT customer_id, sum(amount) FROM payment WHERE status IS NOT 'VOID' GROUP BY customer_id",
                sums, {&Sums::paid});

  std::vector<std::pair<long long, json>> rows;
  auto cq = s.prepare(
      "SELECT id, name, region, coalesce(settle_type, ''), coalesce(dept_mode, 0), coalesce(active, 1) FROM customer ORDER BY id");
  while (cq.executeStep()) {
    const long long id = cq.getColumn(0).getInt64();
    auto si = sums.find(id);
    const Sums z = si != sums.end() ? si->second : Sums{};
    auto ri = settled.find(id);
    const receivable::CustomerResult* r = ri != settled.end() ? &ri->second : nullptr;

    const long long order_goods = r ? r->goods - r->opening : 0;
    const long long paid = r ? r->received.value_or(0) : z.paid;
    const long long goods = order_goods + (r ? r->opening : 0);
    const long long goods_due = r ? r->due : goods - paid;
    // What the customer statement closes on: a deposit the customer has paid is not owed a second time, and one
    // that was returned or paid back in cash no longer counts.
    const long long total_due = order_goods + z.opening_total + z.deposit - paid + z.cash_refunds;
    if (goods == 0 && paid == 0 && z.deposit == 0 && total_due == 0) continue;

    const std::string settle_type = cq.getColumn(3).getString();
    json depts = json::array();
    if (r)
      for (const auto& [dept_id, d] : r->by_dept) {
        std::string name = services::kOwnLevel;
        if (dept_id != 0) {
          auto ni = dept_names.find(dept_id);
          name = ni != dept_names.end() ? ni->second : services::kDeletedDept;
        }
        depts.push_back({{"dept_id", d.dept_id},
                         {"goods", d.goods},
                         {"deposit", d.deposit},
                         {"goods_unpaid", d.goods_unpaid},
                         {"deposit_unpaid", d.deposit_unpaid},
                         {"paid", d.paid},
                         {"received", d.received},
                         {"unpaid", d.unpaid},
                         {"dept_name", name}});
      }
    rows.emplace_back(total_due,
                      json{{"customer_id", id},
                           {"customer_name", cq.getColumn(1).getString()},
                           {"region", cq.isColumnNull(2) ? json(nullptr) : json(cq.getColumn(2).getString())},
                           {"settle_type", settle_type},
                           {"goods_amount", goods},
                           {"paid", paid},
                           {"opening", r ? r->opening : 0},
                           {"opening_unpaid", r ? r->opening_unpaid : 0},
                           {"goods_due", goods_due},
                           {"deposit_held", z.deposit},
                           {"total_due", total_due},
                           {"prepaid", r ? r->prepaid : 0},
                           {"bucket_owed", z.owed},
                           {"dept_mode", cq.getColumn(4).getInt64()},
                           {"depts", std::move(depts)},
                           {"active", cq.getColumn(5).getInt64()},
                           {"overdue", goods_due > 0 && (settle_type == "现结" || settle_type == "水票")}});
  }
  // Largest debt first; equal debts keep the customers' order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json data = json::array();
  for (auto& [_, row] : rows) data.push_back(std::move(row));
  return http::ok(std::move(data));
}

}  // namespace pellory::modules::money
