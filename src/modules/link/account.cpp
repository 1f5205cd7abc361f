// What the link customer reads of its account: the catalogue at its own prices with the shop's stock, and the
// ledger of what it owes, its containers, tickets and latest outbound orders.
#include <map>

#include "core/db/columns.h"
#include "core/services/stock.h"
#include "core/services/tickets.h"
#include "modules/link/internal.h"

namespace pellory::modules::link {

using http::json;
namespace sv = services;

namespace {

// Answers two read-only questions for the customer behind the link token. Both handlers resolve
// the caller first and bind its id in their queries, so the prices and orders are that customer's
// own. catalog takes prices from one query and asks for the stock product by product. ledger
// starts from the totals of balances, then adds the latest orders, whose items come from a second
// query and are placed by order id. This limit bounds the orders listed, not the totals.
constexpr int kLatestOrders = 100;

}  // namespace

http::Reply catalog(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::reader();
  // The customer's price wins, then the standard price, then 0. With no special price and a
  // standard of 800 the answer is 800, but a special price of 0 stays 0, as coalesce skips null
  // alone. The customer condition belongs in the join: in the WHERE clause it would drop products
  // without a special price. A case size of null or 0 reads as 1, and a product that is not
  // returnable has no container and a deposit of 0.
  auto q = s.prepare(
      "SELECT p.id, CASE WHEN coalesce(p.alias, '') <> '' THEN p.alias ELSE p.name END, p.spec, p.unit, "
      "CASE WHEN p.is_returnable = 1 THEN p.container END, "
      "CASE WHEN coalesce(p.units_per_case, 0) = 0 THEN 1 ELSE p.units_per_case END, "
      "coalesce(cp.price, p.standard_price, 0), "
      "CASE WHEN p.is_returnable = 1 THEN coalesce(cp.deposit, p.default_deposit, 0) ELSE 0 END "
      "FROM product p LEFT JOIN customer_price cp ON cp.product_id = p.id AND cp.customer_id = ? "
      "WHERE coalesce(p.active, 1) <> 0 ORDER BY p.sort_order, p.id");
  q.bind(1, static_cast<int64_t>(me.id));
  json out = json::array();
  while (q.executeStep()) {
    const long long id = q.getColumn(0).getInt64();
    out.push_back({{"product_id", id},
                   {"name", q.getColumn(1).getString()},
                   {"spec", db::text_or_null(q, 2)},
                   {"unit", db::text_or_null(q, 3)},
                   {"container", db::text_or_null(q, 4)},
                   {"units_per_case", q.getColumn(5).getInt64()},
                   {"stock", sv::stock_balance(s, id)},
                   {"price", q.getColumn(6).getInt64()},
                   {"deposit", q.getColumn(7).getInt64()}});
  }
  return http::ok(std::move(out));
}

http::Reply ledger(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::reader();
  json data = balances(s, me.id);

  // IS NOT also keeps payments whose status is null, which <> would leave out of the sum. Void
  // orders are still listed here with their status, although balances leaves them out of
  // receivable.
  auto oq = s.prepare(
      "SELECT o.id, o.order_no, o.day, o.driver, o.status, coalesce(o.goods_amount, 0), "
      "coalesce(o.deposit_amount, 0), coalesce(o.receivable, 0), "
      "(SELECT coalesce(sum(p.amount), 0) FROM payment p WHERE p.order_id = o.id AND p.status IS NOT 'VOID') "
      "FROM outbound_order o WHERE o.customer_id = ? ORDER BY o.day DESC, o.id DESC LIMIT " +
      std::to_string(kLatestOrders));
  oq.bind(1, static_cast<int64_t>(me.id));
  json orders = json::array();
  // Maps an order's id to its position in the orders array, so item rows can find their order.
  std::map<long long, size_t> at;
  while (oq.executeStep()) {
    // Must come before the push_back: the size at this moment is the index the new order will get,
    // 0 for the first.
    at[oq.getColumn(0).getInt64()] = orders.size();
    orders.push_back({{"order_no", oq.getColumn(1).getString()},
                      {"day", oq.getColumn(2).getString()},
                      {"driver", db::text_or_null(oq, 3)},
                      {"status", db::text_or_null(oq, 4)},
                      {"goods_amount", oq.getColumn(5).getInt64()},
                      {"deposit_amount", oq.getColumn(6).getInt64()},
                      {"receivable", oq.getColumn(7).getInt64()},
                      {"paid", oq.getColumn(8).getInt64()},
                      {"items", json::array()}});
  }
  // Without orders there is nothing to look up, and the answer carries an empty list.
  if (!at.empty()) {
    std::string ids;
    // The ids are integers read from the database, joined into text such as 7,9, and kOrders'
    // limit above keeps them to 100 at most.
    for (const auto& [id, pos] : at) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    // The left join keeps an item whose product row is gone and shows it as "-". Sorting by item
    // id keeps each order's lines in the order they were added.
    auto iq = s.prepare(
        "SELECT i.order_id, coalesce(p.name, '-'), i.qty, coalesce(i.price, 0), coalesce(i.amount, 0) "
        "FROM outbound_item i LEFT JOIN product p ON p.id = i.product_id WHERE i.order_id IN (" + ids +
        ") ORDER BY i.id");
    while (iq.executeStep())
      orders[at[iq.getColumn(0).getInt64()]]["items"].push_back({{"product_name", iq.getColumn(1).getString()},
                                                                  {"qty", iq.getColumn(2).getInt64()},
                                                                  {"price", iq.getColumn(3).getInt64()},
                                                                  {"amount", iq.getColumn(4).getInt64()}});
  }
  data["orders"] = std::move(orders);
  // Water tickets left: an addition to the answer that peers reading only the other members pass over.
  data["tickets"] = sv::ticket_balance(s, me.id);
  return http::ok(std::move(data));
}

}  // namespace pellory::modules::link
