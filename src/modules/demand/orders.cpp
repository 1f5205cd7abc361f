// The staff's side of demand orders: the list, shipping one as an outbound order, and rejecting one.
#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/demand.h"
#include "core/services/numbering.h"
#include "core/services/orders.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/demand/internal.h"

namespace pellory::modules::demand {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// The cut comes after the sort by status, so when more rows match, those whose status sorts last
// are left out first. Filtering by status narrows the list before the cut.
constexpr long long kListMax = 500;
// Shared by the check in pending_order and the guarded update in ship, so a caller who comes
// second reads the same message from either.
constexpr const char* kHandled = "这张需求单已处理过";

// The stored lines read back; text that is not a JSON array reads as no lines.
json parsed_items(const std::string& text) {
  // The `false` turns parse exceptions off: broken text gives a discarded value, which is not an
  // array and so takes the empty branch.
  json items = json::parse(text, nullptr, false);
  return items.is_array() ? items : json::array();
}

// Values copied out of the row, so they stay usable after the query that read them is gone.
struct Pending {
  std::string order_no;
  long long customer_id = 0;
  std::string items;
};

// The demand order, which must still be waiting. Read inside the writer's turn, so a second ship or reject of
// the same order sees the first one's change.
Pending pending_order(db::Session& s, long long id) {
  auto q = s.prepare("SELECT order_no, customer_id, status, items FROM demand_order WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "需求单不存在");
  // A null status is refused like a handled one, and it is tested first so that no text is read
  // from a null column. An unknown id is a 404, a handled order a 400.
  if (q.isColumnNull(2) || q.getColumn(2).getString() != sv::kDemandPending) throw HttpError(400, kHandled);
  return {q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(3).getString()};
}

// Only JSON integers pass. A quoted "3", a 2.5 or a null gives 0, and ship hands that 0 on to
// create_order instead of dropping the line.
long long int_of(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  return 0;
}

}  // namespace

// Both joins are left joins, so an order stays in the list when its customer is not found or when
// it has no outbound order yet.
http::Reply list_orders(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("status", Type::Str)});
  // The loop below reads these columns by position, counted from 0. A column inserted in the
  // middle shifts every later index, for example `d.items` at 15 and `o.order_no` at 17.
  std::string sql =
      "SELECT d.id, d.order_no, d.day, d.customer_id, d.status, d.goods_amount, d.remark, d.source, "
      "d.confirmed_order_id, d.confirmed_by, d.reject_reason, c.id IS NOT NULL, c.name, c.phone, "
      "coalesce(d.over_limit, 0), d.items, substr(d.created_at, 1, 16), o.order_no, substr(d.received_at, 1, 16) "
      "FROM demand_order d LEFT JOIN customer c ON c.id = d.customer_id "
      "LEFT JOIN outbound_order o ON o.id = d.confirmed_order_id";
  const auto status = in.opt_str("status");
  // An empty `status` parameter means the same as none. The value itself is bound; only fixed text
  // is added to the SQL, and the bind must happen under the same condition as the added WHERE.
  const bool filtered = status && !status->empty();
  if (filtered) sql += " WHERE d.status = ?";
  sql += " ORDER BY d.status, d.id DESC LIMIT " + std::to_string(kListMax);
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql);
  if (filtered) q.bind(1, *status);
  json out = json::array();
  while (q.executeStep()) {
    // Column 11 is `c.id IS NOT NULL`. It separates a customer that was not found (name "-", phone
    // "") from a stored customer without a phone, whose phone is returned as null.
    const bool has_customer = q.getColumn(11).getInt() != 0;
    const long long customer_id = q.getColumn(3).getInt64();
    // is_new_customer runs once per row on the same session while this query is still being
    // stepped, so its cost is multiplied by the length of the list.
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"order_no", q.getColumn(1).getString()},
                   {"day", q.getColumn(2).getString()},
                   {"customer_id", customer_id},
                   {"status", db::text_or_null(q, 4)},
                   {"goods_amount", db::int_or_null(q, 5)},
                   {"remark", db::text_or_null(q, 6)},
                   {"source", db::text_or_null(q, 7)},
                   {"confirmed_order_id", db::int_or_null(q, 8)},
                   {"confirmed_by", db::text_or_null(q, 9)},
                   {"reject_reason", db::text_or_null(q, 10)},
                   {"customer_name", has_customer ? q.getColumn(12).getString() : std::string("-")},
                   {"phone", has_customer ? db::text_or_null(q, 13) : json("")},
                   {"is_new", sv::is_new_customer(s, customer_id) ? 1 : 0},
                   {"over_limit", q.getColumn(14).getInt64()},
                   {"items", parsed_items(q.getColumn(15).getString())},
                   {"created_at", q.isColumnNull(16) ? "" : q.getColumn(16).getString()},
                   {"confirmed_order_no", db::text_or_null(q, 17)},
                   {"received_at", q.isColumnNull(18) ? "" : q.getColumn(18).getString()}});
  }
  return http::ok(std::move(out));
}

// Turns a waiting demand order into an outbound order and marks it confirmed. The body is parsed
// before the writer session opens, and every refusal after that throws before the commit at the
// end is reached.
http::Reply ship(http::Request& req) {
  auto u = security::require(req, "outbound");
  const long long id = req.path_int("oid");
  auto in = http::parse_body(req, {http::required("driver", Type::Str).up_to(40),
                                   http::optional("region", Type::Str).up_to(30),
                                   http::optional("pay_method", Type::Str).up_to(20),
                                   http::optional("paid_amount", Type::Money, 0),
                                   http::optional("remark", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  // The status check, the outbound order and the mark share one transaction: of two requests racing for one
  // demand order the second waits for the writer's turn and then finds it handled.
  const Pending d = pending_order(s, id);
  const std::string driver = text::trim(in.str("driver"));
  if (driver.empty()) throw HttpError(400, "送货人没填");
  // A missing amount takes the default 0, and an explicit null is also read as 0.
  const long long paid = in.is_null("paid_amount") ? 0 : in.i64("paid_amount");
  if (paid < 0) throw HttpError(400, "收款金额不能为负");

  sv::OrderIn o;
  o.customer_id = d.customer_id;
  o.driver = driver;
  o.region = in.opt_str("region");
  const std::string remark = text::trim(in.opt_str("remark").value_or(""));
  // Without a remark of its own the outbound order names its source: the fixed prefix followed by
  // the demand order's number. A remark of spaces only counts as empty because it is trimmed
  // first.
  o.remark = remark.empty() ? "需求单 " + d.order_no : remark;
  o.pay_method = in.opt_str("pay_method");
  o.paid_amount = paid;
  for (const auto& line : parsed_items(d.items)) {
    // `value()` throws on anything but an object, so a stray element is passed over here instead
    // of failing the whole shipment.
    if (!line.is_object()) continue;
    sv::OrderLineIn l;
    // A missing key yields a null JSON value, which int_of turns into 0.
    l.product_id = int_of(line.value("product_id", json()));
    l.qty = int_of(line.value("qty", json()));
    o.items.push_back(l);
  }
  json data = sv::create_order(s, o, {u.sub, u.name, security::is_mid_or_low(u)}, http::checked_money,
                                http::checked_qty);
  // Copied now because the audit text and the message need it, and `data` is moved into the reply
  // at the end.
  const std::string outbound_no = data["order_no"].get<std::string>();

  auto mark = s.prepare(
      "UPDATE demand_order SET status = ?, confirmed_order_id = ?, confirmed_at = ?, confirmed_by = ? "
      "WHERE id = ? AND status = ?");
  mark.bind(1, sv::kDemandConfirmed);
  mark.bind(2, static_cast<int64_t>(data["id"].get<long long>()));
  mark.bind(3, time_util::stored_now());
  mark.bind(4, u.name);
  mark.bind(5, static_cast<int64_t>(id));
  mark.bind(6, sv::kDemandPending);
  // The WHERE repeats the pending status, so a count other than 1 means the order is no longer
  // waiting. Throwing here skips the commit, so the outbound order just created is not committed
  // without its mark.
  if (mark.exec() != 1) throw HttpError(400, kHandled);
  sv::audit(s, u.sub, "需求单派送", "demand_order", id, d.order_no + " → 出库 " + outbound_no);
  s.commit();
  return http::ok(std::move(data), "已派送，出库单 " + outbound_no);
}

// Rejects a waiting order and, with `block`, also puts the customer's phone on the blacklist. Both
// changes and the audit entry precede the single commit.
http::Reply reject(http::Request& req) {
  auto u = security::require(req, "outbound");
  const long long id = req.path_int("oid");
  auto in = http::parse_body(req, {http::optional("reason", Type::Str).up_to(200),
                                   http::optional("block", Type::Bool, false)});
  const bool block = in.flag("block");
  db::Session s = db::Session::writer();
  const Pending d = pending_order(s, id);
  const std::string reason = text::trim(in.opt_str("reason").value_or(""));
  // The id alone is enough in this WHERE, since pending_order has checked the status within the
  // same writer session.
  auto mark = s.prepare("UPDATE demand_order SET status = ?, reject_reason = ? WHERE id = ?");
  mark.bind(1, sv::kDemandRejected);
  // Binding without a value stores null, so list_orders returns a null reason instead of an empty
  // text.
  if (reason.empty()) mark.bind(2);
  else mark.bind(2, reason);
  mark.bind(3, static_cast<int64_t>(id));
  mark.exec();

  std::string message = "已拒绝";
  if (block) {
    auto pq = s.prepare("SELECT phone FROM customer WHERE id = ?");
    pq.bind(1, static_cast<int64_t>(d.customer_id));
    // A customer not found, a null phone and a blank phone all end as an empty string. The
    // rejection still goes through then, and only the message tells that nobody was blocked.
    const std::string phone = pq.executeStep() && !pq.isColumnNull(0) ? text::trim(pq.getColumn(0).getString()) : "";
    if (phone.empty()) {
      message = "已拒绝（这个客户没手机号，拉不了黑）";
    } else {
      sv::blacklist_add(s, phone);
      message = "已拒绝并拉黑 " + phone;
    }
  }
  sv::audit(s, u.sub, std::string("需求单拒绝") + (block ? "（拉黑）" : ""), "demand_order", id, d.order_no);
  s.commit();
  return http::ok({{"status", sv::kDemandRejected}}, message);
}

}  // namespace pellory::modules::demand
