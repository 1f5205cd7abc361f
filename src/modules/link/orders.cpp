// The link customer's demand orders: placing one under the ordering rules, its list and detail, and the receipt
// mark on a shipped one.
#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/services/demand.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/link/internal.h"

namespace pellory::modules::link {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// Takes a customer's demand orders from placing to receipt. Each handler resolves the caller first
// and ties what it reads or writes to that customer's id. The list and the detail build their
// query from the same column and table text and turn rows into JSON with order_row, so the column
// order and the positions read there must change together. Placing and receiving put their change
// and its audit line into one writer session and commit both at once.
constexpr int kLatestOrders = 100;
// The same answer serves an order number that does not exist and one that belongs to another
// customer.
constexpr const char* kMissing = "需求单不存在";

// The members of a demand order as the customer sees it, over "demand_order d LEFT JOIN outbound_order o".
constexpr const char* kColumns =
    "d.order_no, d.day, d.status, d.goods_amount, d.remark, substr(d.created_at, 1, 16), o.order_no, "
    "d.reject_reason, d.received_at IS NOT NULL, d.items, d.id";
// The left join keeps demand orders that have no outbound order yet; their confirmed_order_no is
// null. The spaces at both ends matter, because the text is glued between the columns and the
// WHERE.
constexpr const char* kFrom = " FROM demand_order d LEFT JOIN outbound_order o ON o.id = d.confirmed_order_id ";

// Reads positions 0 to 8 of kColumns. Position 9, the items text, is left to order_detail. A
// missing created_at becomes an empty string, while the other nullable members stay null.
json order_row(db::Stmt& q) {
  return {{"order_no", q.getColumn(0).getString()},
          {"day", q.getColumn(1).getString()},
          {"status", db::text_or_null(q, 2)},
          {"goods_amount", db::int_or_null(q, 3)},
          {"remark", db::text_or_null(q, 4)},
          {"created_at", q.isColumnNull(5) ? "" : q.getColumn(5).getString()},
          {"confirmed_order_no", db::text_or_null(q, 6)},
          {"reject_reason", db::text_or_null(q, 7)},
          {"received", q.getColumn(8).getInt() != 0}};
}

}  // namespace

http::Reply place_order(http::Request& req) {
  const Caller me = caller(req);
  auto in = http::parse_body(req, {http::object_list("items", {http::required("product_id", Type::Int),
                                                               http::required("qty", Type::Qty)}),
                                   http::optional("remark", Type::Str).up_to(200)});
  std::vector<sv::DemandLineIn> lines;
  // Lines are handed on as sent: a product listed twice gives two entries, and nothing is merged
  // here.
  for (const auto& it : in.list("items")) lines.push_back({it.i64("product_id"), it.i64("qty")});
  db::Session s = db::Session::writer();
  const sv::DemandOrder d = sv::create_demand(s, me.id, lines, in.opt_str("remark"), "link", http::checked_money);
  audit_customer(s, "销售端提交需求单", "demand_order", d.id,
                 me.name + " " + d.order_no + " 预估 " + text::yuan(d.goods_amount));
  // Until this point neither the order nor its audit line is committed, so an error in either
  // leaves neither behind.
  s.commit();
  return http::ok({{"order_no", d.order_no}}, "需求单已提交");
}

http::Reply my_orders(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::reader();
  // The newest order comes first, by id, and every status is included.
  auto q = s.prepare(std::string("SELECT ") + kColumns + kFrom + "WHERE d.customer_id = ? ORDER BY d.id DESC LIMIT " +
                     std::to_string(kLatestOrders));
  q.bind(1, static_cast<int64_t>(me.id));
  json out = json::array();
  while (q.executeStep()) out.push_back(order_row(q));
  return http::ok(std::move(out));
}

http::Reply order_detail(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::reader();
  auto q = s.prepare(std::string("SELECT ") + kColumns + kFrom + "WHERE d.order_no = ? AND d.customer_id = ?");
  q.bind(1, req.path_param("order_no"));
  q.bind(2, static_cast<int64_t>(me.id));
  if (!q.executeStep()) throw HttpError(404, kMissing);
  json data = order_row(q);
  // Parsing is told not to throw. Broken or empty text gives a discarded value, which is not an
  // array, so the customer gets an empty list and the rest of the order still answers.
  json items = json::parse(q.getColumn(9).getString(), nullptr, false);
  data["items"] = items.is_array() ? std::move(items) : json::array();
  return http::ok(std::move(data));
}

http::Reply receive(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::writer();
  auto q = s.prepare("SELECT id, status, received_at IS NOT NULL FROM demand_order WHERE order_no = ? AND customer_id = ?");
  q.bind(1, req.path_param("order_no"));
  q.bind(2, static_cast<int64_t>(me.id));
  if (!q.executeStep()) throw HttpError(404, kMissing);
  const long long id = q.getColumn(0).getInt64();
  // A null status is refused like any status other than the confirmed one.
  if (q.isColumnNull(1) || q.getColumn(1).getString() != sv::kDemandConfirmed)
    throw HttpError(400, "只有已发货的订单能确认收货");
  // A second confirmation keeps the first time.
  if (q.getColumn(2).getInt() == 0) {
    // Sets the time alone; the order's status stays as it is. The audit line and the commit sit in
    // the same branch, so a repeated confirmation writes nothing.
    auto mark = s.prepare("UPDATE demand_order SET received_at = ? WHERE id = ?");
    mark.bind(1, time_util::stored_now());
    mark.bind(2, static_cast<int64_t>(id));
    mark.exec();
    audit_customer(s, "客户确认收货", "demand_order", id, me.name + " " + req.path_param("order_no"));
    s.commit();
  }
  // The first confirmation and a repeated one get the same reply.
  return http::ok_message("已确认收货");
}

}  // namespace pellory::modules::link
