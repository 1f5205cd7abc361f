/*
 * Gathers the figures for the start page into one JSON reply: production, losses, deliveries and
 * returns of a chosen day, and current stock, deposits and debts. The day's figures come from
 * day_sums or the loss grouping, while the helpers for stock, materials, customers and orders take
 * no day and show the present state. All of them read through the one reader session opened by the
 * handler. Payment figures and the cloud alert are added only for users whose permissions allow
 * them.
 */
#include "modules/dashboard/dashboard.h"

#include <algorithm>

#include "core/cloud_backup.h"
#include "core/db/columns.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/losses.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"

namespace pellory::modules::dashboard {

using http::json;
using http::Type;
namespace sv = services;

namespace {

// One row of plain integer sums for the day; `day` is bound to every `?`.
std::vector<long long> day_sums(db::Session& s, const std::string& sql, const std::string& day, size_t columns) {
  // Parameters count from 1 and columns from 0. The result starts as zeros, so it has the
  // requested length even without a row; `columns` must not exceed what the SELECT returns.
  auto q = s.prepare(sql);
  for (int i = 1; i <= q.get().getBindParameterCount(); ++i) q.bind(i, day);
  std::vector<long long> out(columns, 0);
  if (q.executeStep())
    for (size_t c = 0; c < columns; ++c) out[c] = q.getColumn(static_cast<int>(c)).getInt64();
  return out;
}

// For queries without parameters; no row gives 0, and so does a NULL.
long long scalar(db::Session& s, const std::string& sql) {
  auto q = s.prepare(sql);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// What all customers owe for goods over their whole history: the sum of `due` of the receivable replay, from the
// stored customer results, replaying only the customers changed since they were stored.
long long goods_due(db::Session& s) {
  long long total = 0;
  for (const auto& [_, r] : receivable::current_customers(s)) total += r.due;
  return total;
}

// Lists active products whose balance has fallen to the safety stock or below. The balance is
// worked out product by product through the stock service, and products without a safety stock are
// left out by the query.
json low_stock(db::Session& s) {
  json out = json::array();
  // A NULL in active counts as active here, whereas the material query below counts it as
  // inactive.
  auto q = s.prepare(
      "SELECT id, name, unit, safety_stock FROM product "
      "WHERE coalesce(active, 1) != 0 AND coalesce(safety_stock, 0) != 0 ORDER BY sort_order, id");
  while (q.executeStep()) {
    const long long balance = sv::stock_balance(s, q.getColumn(0).getInt64());
    const long long safety = q.getColumn(3).getInt64();
    // Reaching the limit already counts as low: with a safety stock of 10, a balance of 10 is
    // listed and 11 is not.
    if (balance > safety) continue;
    out.push_back({{"name", q.getColumn(1).getString()},
                   {"balance", balance},
                   {"unit", db::text_or_null(q, 2)},
                   {"safety", safety}});
  }
  return out;
}

// The materials at or below their safety stock, and what all active materials are worth at their current price.
std::pair<json, long long> materials(db::Session& s) {
  json low = json::array();
  long long value = 0;
  auto q = s.prepare(
      "SELECT id, name, unit, coalesce(safety_stock, 0), coalesce(is_returnable, 0) FROM material "
      "WHERE coalesce(active, 0) != 0 ORDER BY category, id");
  while (q.executeStep()) {
    const long long id = q.getColumn(0).getInt64();
    const double balance = sv::material_balance(s, id), safety = q.getColumn(3).getDouble();
    // Added before the check below, so well-stocked materials count towards the value too.
    // Rounding is done per material, with halves going to the even number: 2.5 at a price of 3 is
    // 7.5 and adds 8, while 0.5 at 5 is 2.5 and adds 2.
    value += numbers::round_half_even(balance * static_cast<double>(sv::material_price(s, id)));
    // A safety stock of 0 means no limit is set, so such a material is not reported even when its
    // balance is 0 or less.
    if (safety == 0 || balance > safety) continue;
    low.push_back({{"name", q.getColumn(1).getString()},
                   {"balance", balance},
                   {"unit", db::text_or_null(q, 2)},
                   {"safety", safety},
                   {"is_returnable", q.getColumn(4).getInt64()}});
  }
  return {std::move(low), value};
}

// Ranks the eight customers owing the most containers. Accounts with a negative quantity are
// dropped before summing, so a customer with 5 owed on one account and -3 on another shows 5, not
// 2.
json owed_customers(db::Session& s) {
  json out = json::array();
  auto q = s.prepare(
      "SELECT a.customer_id, coalesce(c.name, '-'), sum(a.owed_qty) AS qty FROM bucket_account a "
      "LEFT JOIN customer c ON c.id = a.customer_id WHERE a.owed_qty > 0 "
      "GROUP BY a.customer_id ORDER BY qty DESC, a.customer_id LIMIT 8");
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()}, {"name", q.getColumn(1).getString()}, {"qty", q.getColumn(2).getInt64()}});
  return out;
}

// The last five orders by id, whatever their day. Voided ones are included, which is why the
// status is part of each row.
json recent_orders(db::Session& s) {
  json out = json::array();
  auto q = s.prepare(
      "SELECT o.id, o.order_no, coalesce(c.name, '-'), coalesce(o.receivable, 0), o.status FROM outbound_order o "
      "LEFT JOIN customer c ON c.id = o.customer_id ORDER BY o.id DESC LIMIT 5");
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"order_no", q.getColumn(1).getString()},
                   {"customer_name", q.getColumn(2).getString()},
                   {"receivable", q.getColumn(3).getInt64()},
                   {"status", db::text_or_null(q, 4)}});
  return out;
}

// Needs read permission; the day defaults to today when the request names none.
http::Reply dashboard(http::Request& req) {
  const security::CurrentUser user = security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("day", Type::Day)});
  std::string day = in.opt_str("day").value_or(sv::today());

  db::Session s = db::Session::reader();
  json d;
  d["day"] = day;

  const auto made = day_sums(
      s, "SELECT coalesce(sum(qty), 0), coalesce(sum(damaged_qty), 0) FROM production_batch "
         "WHERE day = ? AND coalesce(void, 0) = 0",
      day, 2);
  d["produced"] = made[0];
  d["damaged"] = made[1];

  query::Query losses("loss l");
  losses.where("l.day = ?", {day});
  losses.where("coalesce(l.void, 0) = 0");
  // Returns losses and gains as separate groups, already limited to unvoided lines of the day by
  // the two conditions above.
  auto [loss_groups, gain_groups] = sv::loss_groups(s, losses);
  long long loss_count = 0;
  // Counts the lines behind the loss groups, not the groups, and leaves gains out. This has to
  // happen before the groups are moved into the reply.
  for (const auto& g : loss_groups) loss_count += g["rows"].get<long long>();
  d["loss_groups"] = std::move(loss_groups);
  d["gain_groups"] = std::move(gain_groups);
  d["loss_count"] = loss_count;

  // The day is bound to both question marks. Quantities come from their own subquery because
  // joining items to orders would repeat an order per item: one with three items would count as
  // three and add its goods_amount three times. IS NOT 'VOID' also keeps rows whose status is
  // NULL, which <> would drop.
  const auto out = day_sums(
      s, "SELECT (SELECT coalesce(sum(i.qty), 0) FROM outbound_item i JOIN outbound_order o ON o.id = i.order_id "
         "WHERE o.day = ? AND o.status IS NOT 'VOID'), count(*), coalesce(sum(goods_amount), 0) FROM outbound_order "
         "WHERE day = ? AND status IS NOT 'VOID'",
      day, 3);
  d["out_qty"] = out[0];
  d["out_orders"] = out[1];
  d["out_amount"] = out[2];
  // A voided return and its reverse line (a return of the negative quantity) cancel in the sum.
  d["returned"] = day_sums(s, "SELECT coalesce(sum(qty), 0) FROM bucket_txn WHERE day = ? AND direction = 'return'",
                           day, 1)[0];

  const bool money = user.can("payment");
  // Without the payment permission both keys are absent from the reply, not zero, and the
  // receivable replay is not run.
  if (money) {
    d["paid_today"] =
        day_sums(s, "SELECT coalesce(sum(amount), 0) FROM payment WHERE day = ? AND status IS NOT 'VOID'", day, 1)[0];
    d["goods_due"] = goods_due(s);
  }
  // Covers all accounts as they stand now, so asking for an earlier day does not change it.
  d["deposit_held"] = scalar(s, "SELECT coalesce(sum(deposit_held), 0) FROM bucket_account");
  d["low_stock"] = low_stock(s);
  auto [low_materials, material_value] = materials(s);
  d["low_materials"] = std::move(low_materials);
  d["material_value"] = material_value;
  d["owed_customers"] = owed_customers(s);
  d["recent_orders"] = recent_orders(s);
  // binary_search relies on perms being sorted; in an unsorted list "*" could be missed.
  if (std::binary_search(user.perms.begin(), user.perms.end(), "*"))  // the boss alone
    d["cloud_alert"] = cloud::dashboard_alert();
  return http::ok(std::move(d));
}

}  // namespace

// Empty because this module only reads tables that belong to others.
std::vector<db::Table> tables() { return {}; }

void routes(http::Router& r) { r.get("/api/dashboard", dashboard); }

}  // namespace pellory::modules::dashboard
