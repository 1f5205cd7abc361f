// Orders: creation (the order core plus the commit), the order list with what is still unpaid, and the detail.
#include <map>

#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/query.h"
#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/order_view.h"
#include "core/services/orders.h"
#include "modules/outbound/internal.h"

namespace pellory::modules::outbound {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// Asks is_null before calling i64, so a null field gives the fallback and i64 is not reached for
// it.
long long int_or(const http::Input& in, const std::string& name, long long fallback) {
  return in.is_null(name) ? fallback : in.i64(name);
}

// The list is built on the first call and then shared by reference, so nothing that depends on a
// single request may go into it. The text limits repeat the VARCHAR lengths of the tables, which
// SQLite itself does not enforce: a limit raised here should be raised there too, and the other
// way round.
const std::vector<http::Field>& order_fields() {
  static const std::vector<http::Field> fields = {
      http::required("customer_id", Type::Int),
      http::optional("day", Type::Day),
      http::optional("region", Type::Str).up_to(30),
      http::optional("driver", Type::Str).up_to(40),
      http::optional("remark", Type::Str).up_to(200),
      http::optional("pay_method", Type::Str).up_to(20),
      http::optional("paid_amount", Type::Money, 0),
      http::optional("use_ticket", Type::Int, 0),
      http::optional("ticket_count", Type::Qty),
      http::optional("allow_over", Type::Int, 0),
      http::optional("dept_id", Type::Int, 0),
      http::optional("delivery", Type::Int, 2),
      http::object_list("items", {http::required("product_id", Type::Int), http::required("qty", Type::Qty),
                                  http::optional("price", Type::Money),
                                  http::optional("batch_no", Type::Str).up_to(40),
                                  http::optional("returned_qty", Type::Qty, 0),
                                  http::optional("damaged_return", Type::Qty, 0),
                                  http::optional("damaged_out", Type::Qty, 0), http::optional("dept_id", Type::Int)}),
  };
  return fields;
}

// Copies the parsed body into the input of the order core. The fallbacks repeat the defaults in
// order_fields, so the two have to be changed together; delivery 2 is also the column default in
// outbound_order and the value list_orders assumes for a NULL. Fields read with opt_i64 or opt_str
// get no fallback here, which leaves the absent case to create_order.
sv::OrderIn order_in(const http::Input& in) {
  sv::OrderIn o;
  o.customer_id = in.i64("customer_id");
  o.day = in.opt_str("day");
  o.region = in.opt_str("region");
  o.driver = in.opt_str("driver");
  o.remark = in.opt_str("remark");
  o.pay_method = in.opt_str("pay_method");
  o.paid_amount = int_or(in, "paid_amount", 0);
  o.use_ticket = int_or(in, "use_ticket", 0) != 0;
  o.ticket_count = in.opt_i64("ticket_count");
  o.allow_over = int_or(in, "allow_over", 0) != 0;
  o.dept_id = int_or(in, "dept_id", 0);
  o.delivery = int_or(in, "delivery", 2);
  for (const auto& it : in.list("items")) {
    sv::OrderLineIn line;
    line.product_id = it.i64("product_id");
    line.qty = it.i64("qty");
    // Kept optional so that a price left out stays distinct from a price of 0. The line's dept_id
    // is handled the same way, while the order's own dept_id falls back to 0.
    line.price = it.opt_i64("price");
    line.batch_no = it.opt_str("batch_no");
    line.returned_qty = int_or(it, "returned_qty", 0);
    line.damaged_return = int_or(it, "damaged_return", 0);
    line.damaged_out = int_or(it, "damaged_out", 0);
    line.dept_id = it.opt_i64("dept_id");
    o.items.push_back(std::move(line));
  }
  return o;
}

// The lines of the listed orders, by order id.
std::map<long long, json> list_items(db::Session& s, const json& rows) {
  std::map<long long, json> out;
  // Without rows there is no id to put in the IN list, so the query is skipped.
  if (rows.empty()) return out;
  std::string ids;
  for (const auto& row : rows) {
    // The ids are joined into the SQL text because the number of rows varies. Each is first read
    // as an integer, so only digits, signs and commas can get in: rows 7 and 9 give "7,9".
    ids += (ids.empty() ? "" : ",") + std::to_string(row["id"].get<long long>());
    // Gives each listed order an array up front, so an order without lines shows an empty list and
    // not null.
    out[row["id"].get<long long>()] = json::array();
  }
  // The LEFT JOIN keeps a line whose product row is gone and names it "-". Ordering by i.id puts
  // the lines of each order in the order they were inserted, whatever the order of the ids in the
  // list.
  auto q = s.prepare(
      "SELECT i.order_id, i.product_id, coalesce(p.name, '-'), i.qty, coalesce(i.price, 0), coalesce(i.amount, 0), "
      "coalesce(i.returned_qty, 0), coalesce(i.damaged_return, 0), coalesce(i.damaged_out, 0), "
      "coalesce(i.owed_qty, 0), coalesce(i.deposit_amount, 0) "
      "FROM outbound_item i LEFT JOIN product p ON p.id = i.product_id WHERE i.order_id IN (" + ids + ") ORDER BY i.id");
  while (q.executeStep())
    out[q.getColumn(0).getInt64()].push_back({{"product_id", q.getColumn(1).getInt64()},
                                              {"product_name", q.getColumn(2).getString()},
                                              {"qty", q.getColumn(3).getInt64()},
                                              {"price", q.getColumn(4).getInt64()},
                                              {"amount", q.getColumn(5).getInt64()},
                                              {"returned_qty", q.getColumn(6).getInt64()},
                                              {"damaged_return", q.getColumn(7).getInt64()},
                                              {"damaged_out", q.getColumn(8).getInt64()},
                                              {"owed_qty", q.getColumn(9).getInt64()},
                                              {"deposit_amount", q.getColumn(10).getInt64()}});
  return out;
}

}  // namespace

// create_order works on the writer session opened here but leaves the commit to this handler. An
// exception from it skips the commit, and the success message is built only after the commit has
// gone through.
http::Reply create(http::Request& req) {
  auto u = security::require(req, "outbound");
  auto in = http::parse_body(req, order_fields());
  db::Session s = db::Session::writer();
  json data = sv::create_order(s, order_in(in), {u.sub, u.name, security::is_mid_or_low(u)}, http::checked_money,
                                http::checked_qty);
  s.commit();
  std::string message = "出库成功";
  if (long long used = data["ticket_used"].get<long long>(); used > 0)
    message += "；用水票 " + std::to_string(used) + " 张";
  return http::ok(std::move(data), message);
}

http::Reply list_orders(http::Request& req) {
  security::require(req, "read");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("day", Type::Day), http::optional("customer_id", Type::Int),
                                    http::optional("status", Type::Str), http::optional("pending", Type::Int, 0)});
  // Shared by two callbacks below: computed fills it and shape reads it for each row. Both hold it
  // by reference, so it must outlive the list_records call, and it only works if computed runs
  // before the rows are shaped.
  std::map<long long, receivable::OrderResult> settled;
  query::RecordList list = {
      .day_column = "o.day",
      .keywords = {"o.order_no", "o.driver", "o.remark", "o.region", "c.name"},
      .sortable = {{"day", "o.day"}, {"receivable", "o.receivable"}, {"goods_amount", "o.goods_amount"},
                   {"order_no", "o.order_no"}},
      .default_sort = "o.day",
      .tiebreak = "o.id",
      .summary = {{"rows", "1"}, {"goods", "o.goods_amount"}, {"deposit", "o.deposit_amount"},
                  {"receivable", "o.receivable"}},
      .day_sums = {{"goods", "o.goods_amount"}, {"receivable", "o.receivable"}},
      .columns = sv::order_head_columns(),
      .summed_only = [](query::Query& q) { q.where("o.status IS NOT 'VOID'"); },
      // What the valid orders still owe: stored whole-history results, with the customers changed since they
      // were stored replayed now.
      .computed =
          [&settled](db::Session& s, const query::Query& valid, json& summary, json&) {
            // The ids are collected first because current_orders takes them as one list. The text
            // from from_where contains the placeholders of the filters, so the same query object
            // has to bind them.
            std::vector<long long> orders;
            auto oq = s.prepare("SELECT o.id " + valid.from_where());
            valid.bind(oq);
            while (oq.executeStep()) orders.push_back(oq.getColumn(0).getInt64());
            settled = receivable::current_orders(s, orders);
            // Both totals are added up from the very results that shape puts on the rows, so the
            // summary and the rows cannot disagree about an order.
            long long paid = 0, unpaid = 0;
            for (const auto& [_, r] : settled) {
              paid += r.paid;
              unpaid += r.unpaid;
            }
            summary["paid"] = paid;
            summary["unpaid"] = unpaid;
          },
      .shape =
          [&settled](json& row) {
            sv::order_flags(row);
            auto it = settled.find(row["id"].get<long long>());
            // A voided order gets a null pointer even if a result exists for it, and so does an
            // order that is absent from settled. The pointer refers into the map, which is not
            // changed while rows are shaped.
            sv::put_order_money(row, row["status"] != "VOID" && it != settled.end() ? &it->second : nullptr);
          },
      .grouping = std::nullopt,
  };
  query::Query q("outbound_order o LEFT JOIN customer c ON c.id = o.customer_id");
  // An empty string counts as no filter, the same as a missing parameter; status is treated alike.
  if (auto d = in.opt_str("day"); d && !d->empty()) q.where("o.day = ?", {*d});
  if (!in.is_null("customer_id")) q.where("o.customer_id = ?", {in.i64("customer_id")});
  if (auto st = in.opt_str("status"); st && !st->empty()) q.where("o.status = ?", {*st});
  // Pending means delivery 1, no signature time and not voided. A NULL delivery counts as 2 and so
  // is not pending. IS NOT keeps orders whose status is NULL, which <> would drop because
  // comparing NULL gives NULL.
  if (int_or(in, "pending", 0) != 0)
    q.where("coalesce(o.delivery, 2) = 1 AND coalesce(o.signed_at, '') = '' AND o.status IS NOT 'VOID'");
  db::Session s = db::Session::reader();
  json answer = query::list_records(s, list, std::move(q), page);
  // Overwrites the summary's own row count with the list's total, so the answer shows one figure
  // for both. It has to come after list_records, which produces the two values.
  answer["summary"]["rows"] = answer["total"];
  // Lines are fetched in one query for the rows of this answer, not one query per order. The map
  // is not needed afterwards, so each array is moved into its row.
  auto items = list_items(s, answer["data"]);
  for (auto& row : answer["data"]) row["items"] = std::move(items[row["id"].get<long long>()]);
  return http::json_reply(answer);
}

http::Reply detail(http::Request& req) {
  security::require(req, "read");
  long long id = req.path_int("order_id");
  db::Session s = db::Session::reader();
  return http::ok(sv::order_detail(s, id));
}

}  // namespace pellory::modules::outbound
