// Water tickets: sales, uses and refunds booked through the ticket service, and the balances with the latest lines.
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/tickets.h"
#include "modules/money/internal.h"

namespace pellory::modules::money {

using http::json;
using http::Type;

// One handler books a ticket movement, the other reports on the movements booked so far. Booking
// turns the request into the service's input, lets the service write through a writer session and
// commits after it returns. Null numbers are passed on as 0 and a null direction as an empty text.
// The report computes balances from the ticket_txn lines at each request, so it has no stored
// total to keep in step.
http::Reply book_ticket(http::Request& req) {
  auto u = security::require(req, "ticket");
  auto in = http::parse_body(req, {http::required("customer_id", Type::Int), http::required("direction", Type::Str),
                                   http::required("qty", Type::Qty), http::optional("amount", Type::Money, 0),
                                   http::optional("day", Type::Day),
                                   http::optional("remark", Type::Str).up_to(200)});
  services::TicketIn t;
  t.customer_id = in.i64("customer_id");
  t.direction = in.is_null("direction") ? "" : in.str("direction");
  t.qty = in.is_null("qty") ? 0 : in.i64("qty");
  t.amount = in.is_null("amount") ? 0 : in.i64("amount");
  t.day = in.opt_str("day");
  t.remark = in.opt_str("remark");
  db::Session s = db::Session::writer();
  const services::TicketBooked b = services::book_ticket(s, t, u.sub, u.name, http::checked_qty);
  s.commit();
  // The flag follows the money the service reports back, not the amount in the request.
  return http::ok({{"counted_as_cash", b.money > 0}}, "水票已登记");
}

// Both parts of the reply come from one reader session. The customer and limit parameters narrow
// only the latest lines; the balances cover all customers with tickets.
http::Reply tickets(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("customer_id", Type::Int), http::limit_field("limit", 200)});
  db::Session s = db::Session::reader();

  json balances = json::array();
  // A CASE without ELSE gives NULL for other directions, which sum skips, and coalesce turns a sum
  // without any match into 0. HAVING drops a customer only when all three sums are 0: one with 10
  // issued and 10 used stays, with a balance of 0.
  auto b = s.prepare(
      "SELECT t.customer_id, coalesce(c.name, '-'), "
      "coalesce(sum(CASE WHEN t.direction = 'issue' THEN t.qty END), 0) AS issued, "
      "coalesce(sum(CASE WHEN t.direction = 'use' THEN t.qty END), 0) AS used, "
      "coalesce(sum(CASE WHEN t.direction = 'refund' THEN t.qty END), 0) AS refunded "
      "FROM ticket_txn t LEFT JOIN customer c ON c.id = t.customer_id GROUP BY t.customer_id "
      "HAVING issued <> 0 OR used <> 0 OR refunded <> 0 ORDER BY issued - used - refunded DESC, t.customer_id");
  while (b.executeStep()) {
    const long long issued = b.getColumn(2).getInt64(), used = b.getColumn(3).getInt64(),
                    refunded = b.getColumn(4).getInt64();
    // With 100 issued, 30 used and 5 refunded the balance is 65. The ORDER BY repeats this
    // formula, so the two must stay alike.
    balances.push_back({{"customer_id", b.getColumn(0).getInt64()},
                        {"customer_name", b.getColumn(1).getString()},
                        {"issued", issued},
                        {"used", used},
                        {"refunded", refunded},
                        {"balance", issued - used - refunded}});
  }

  json rows = json::array();
  const bool one = !in.is_null("customer_id");
  auto r = s.prepare(
      "SELECT t.id, t.day, coalesce(c.name, '-'), t.direction, coalesce(t.qty, 0), coalesce(t.amount, 0), t.remark "
      "FROM ticket_txn t LEFT JOIN customer c ON c.id = t.customer_id" +
      std::string(one ? " WHERE t.customer_id = ?" : "") + " ORDER BY t.id DESC LIMIT ?");
  // The customer's placeholder exists only when one is asked for: the limit is then parameter 2,
  // otherwise parameter 1.
  int i = 1;
  if (one) r.bind(i++, static_cast<int64_t>(in.i64("customer_id")));
  r.bind(i, static_cast<int64_t>(in.is_null("limit") ? 200 : in.i64("limit")));
  while (r.executeStep()) {
    const std::string dir = r.getColumn(3).getString();
    // A direction other than the three known ones is shown as stored.
    rows.push_back({{"id", r.getColumn(0).getInt64()},
                    {"day", r.getColumn(1).getString()},
                    {"customer_name", r.getColumn(2).getString()},
                    {"direction", dir == "issue" ? "售出" : dir == "use" ? "使用" : dir == "refund" ? "退回" : dir},
                    {"qty", r.getColumn(4).getInt64()},
                    {"amount", r.getColumn(5).getInt64()},
                    {"remark", r.isColumnNull(6) ? json(nullptr) : json(r.getColumn(6).getString())}});
  }
  return http::ok({{"balances", std::move(balances)}, {"rows", std::move(rows)}});
}

}  // namespace pellory::modules::money
