/*
 * Lists container accounts and their transaction lines, pays deposits back to customers and
 * reverses such payments. The two lists build one SQL statement on a reader session, adding a
 * condition and its binding for each filter given. The two changes run on a writer session: they
 * check the request, fill a DepositRefund, let the service book it, write an audit entry and
 * commit last. A reversal goes through the same service call as a refund, with the amount negated.
 */
#include "modules/bucket/bucket.h"

#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/numbering.h"
#include "core/services/voiding.h"
#include "core/text.h"

namespace pellory::modules::bucket {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {


// Gives "-" for a customer that is gone, so the audit text of a reversal can still be written when
// the row no longer exists.
std::string customer_name(db::Session& s, long long customer_id) {
  auto q = s.prepare("SELECT name FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  return q.executeStep() ? q.getColumn(0).getString() : "-";
}

// Department 0 is the customer itself; a department row that is gone shows as deleted.
constexpr const char* kDeptName =
    "CASE WHEN {t}.dept_id = 0 THEN '' ELSE coalesce((SELECT d.name FROM customer_dept d WHERE d.id = {t}.dept_id), "
    "'已删除部门') END";

// Puts the table alias of the outer query in place of every {t}; with "a" the lookup reads
// a.dept_id. The alias goes into the SQL as text, so it must be a fixed name from the code, and it
// must not contain {t} itself or the loop would not end.
std::string dept_name_sql(const std::string& alias) {
  std::string sql = kDeptName;
  for (auto pos = sql.find("{t}"); pos != std::string::npos; pos = sql.find("{t}")) sql.replace(pos, 3, alias);
  return sql;
}

// One signed quantity is stored per account, and the reply splits it into two non-negative fields.
// Newest accounts come first.
http::Reply list_accounts(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("customer_id", Type::Int), http::optional("only_owed", Type::Int, 0)});
  db::Session s = db::Session::reader();
  // The unit comes from the product using this container, where a product without a container
  // counts under its own name. If several match, the lowest id decides; if none does, the unit is
  // 个. WHERE 1 = 1 lets each filter below start with AND.
  std::string sql =
      "SELECT a.customer_id, coalesce(c.name, '-'), a.dept_id, " + dept_name_sql("a") +
      ", a.container, coalesce((SELECT p.unit FROM product p WHERE (CASE WHEN p.container IS NULL OR p.container = '' "
      "THEN p.name ELSE p.container END) = a.container ORDER BY p.id LIMIT 1), '个'), "
      "coalesce(a.issued_qty, 0), coalesce(a.returned_qty, 0), coalesce(a.owed_qty, 0), coalesce(a.deposit_held, 0) "
      "FROM bucket_account a LEFT JOIN customer c ON c.id = a.customer_id WHERE 1 = 1";
  if (!in.is_null("customer_id")) sql += " AND a.customer_id = :customer";
  // Tests for non-zero, not for positive, so accounts where the customer has handed in more than
  // was owed stay in the list.
  if (in.i64("only_owed")) sql += " AND coalesce(a.owed_qty, 0) <> 0";
  sql += " ORDER BY a.id DESC";
  auto q = s.prepare(sql);
  // Bound under the same condition that added :customer to the text; the two tests must stay
  // alike, since the parameter exists only then.
  if (!in.is_null("customer_id")) q.bind(":customer", static_cast<int64_t>(in.i64("customer_id")));
  json out = json::array();
  while (q.executeStep()) {
    // An owed quantity of 5 gives owed_qty 5 and stored_qty 0; one of -3 gives owed_qty 0 and
    // stored_qty 3.
    long long owed = q.getColumn(8).getInt64();
    out.push_back({{"customer_id", q.getColumn(0).getInt64()},
                   {"customer_name", q.getColumn(1).getString()},
                   {"dept_id", q.getColumn(2).getInt64()},
                   {"dept_name", q.getColumn(3).getString()},
                   {"container", q.getColumn(4).getString()},
                   {"unit", q.getColumn(5).getString()},
                   {"issued_qty", q.getColumn(6).getInt64()},
                   {"returned_qty", q.getColumn(7).getInt64()},
                   {"owed_qty", owed > 0 ? owed : 0},
                   {"stored_qty", owed < 0 ? -owed : 0},
                   {"deposit_held", q.getColumn(9).getInt64()}});
  }
  return http::ok(out);
}

// Passes owed_qty on with its sign, without the owed and stored split that list_accounts makes.
json account_data(const sv::BucketAccount& a) {
  return {{"deposit_held", a.deposit_held}, {"owed_qty", a.owed_qty}};
}

// Checks the amount, the customer and the department before anything is booked. The service
// returns the account, and the audit line and the reply take the container and the remaining
// deposit from it.
http::Reply refund(http::Request& req) {
  auto u = security::require(req, "payment");
  auto in = http::parse_body(req, {http::required("customer_id", Type::Int),
                                   http::required("container", Type::Str).up_to(30),
                                   http::optional("dept_id", Type::Int, 0), http::required("amount", Type::Money),
                                   http::optional("method", Type::Str, "现金").up_to(20),
                                   http::optional("day", Type::Day), http::optional("remark", Type::Str).up_to(200)});
  long long amount = in.i64("amount");
  // The service also accepts negative amounts, which void_refund uses to put money back, so the
  // sign has to be checked here.
  if (amount <= 0) throw HttpError(400, "退款金额必须大于 0");
  db::Session s = db::Session::writer();
  auto c = s.prepare("SELECT name, coalesce(dept_mode, 0) FROM customer WHERE id = ?");
  c.bind(1, static_cast<int64_t>(in.i64("customer_id")));
  if (!c.executeStep()) throw HttpError(404, "客户不存在");
  std::string customer = c.getColumn(0).getString();
  long long dept_id = in.is_null("dept_id") ? 0 : in.i64("dept_id");
  // A customer with dept_mode set keeps accounts by department, and department 0 means the
  // customer itself, so a refund without a department is turned away instead of landing on the
  // wrong account.
  if (c.getColumn(1).getInt() && dept_id == 0)
    throw HttpError(400, customer + " 按部门核算，退押金要选退哪个部门的");
  sv::DepositRefund r;
  r.customer_id = in.i64("customer_id");
  r.container = in.str("container");
  r.dept_id = dept_id;
  r.amount = amount;
  r.method = in.opt_str("method").value_or("现金");
  r.day = in.opt_str("day");
  r.remark = in.opt_str("remark");
  r.ref_type = "deposit_refund";
  sv::BucketAccount a = sv::deposit_refund(s, r);
  // Written on the same session and before the commit, so that the refund and its audit entry are
  // kept together.
  sv::audit(s, u.sub, "退押金", "bucket_account", a.id,
            customer + " " + a.container + " -" + text::yuan_sign(amount) + "（" + r.method + "）");
  s.commit();
  return http::ok(account_data(a), "已退押金 " + text::yuan_sign(amount) + "（" + r.method + "），" + a.container +
                                        " 在账押金剩 " + text::yuan_sign(a.deposit_held));
}

// Reverses one refund by booking its opposite and then marking the original line. Besides the
// payment permission it demands the boss role, so a user who may refund cannot necessarily undo
// one.
http::Reply void_refund(http::Request& req) {
  auto u = security::require(req, "payment");
  security::require_role(u, {security::Role::Boss}, "仅老板可撤销");
  long long tid = req.path_int("tid");
  db::Session s = db::Session::writer();
  auto q = s.prepare(
      "SELECT direction, ref_type, coalesce(void, 0), coalesce(amount, 0), method, customer_id, dept_id, container "
      "FROM bucket_txn WHERE id = ?");
  q.bind(1, static_cast<int64_t>(tid));
  if (!q.executeStep()) throw HttpError(404, "退押金记录不存在");
  // A NULL ref_type is read as empty text and passes the next check. Reversals are booked below
  // with ref_type "void", and that value is refused here so that a reversal cannot itself be
  // reversed.
  std::string ref_type = q.isColumnNull(1) ? "" : q.getColumn(1).getString();
  if (q.getColumn(0).getString() != "refund" || ref_type == "void") throw HttpError(400, "这条不是退押金记录");
  // Stops a second reversal, which would credit the same money to the account twice.
  if (q.getColumn(2).getInt()) throw HttpError(400, "这条退押金已经撤销过了");
  long long amount = q.getColumn(3).getInt64();
  if (amount == 0) throw HttpError(400, "金额为 0，没有可撤的账");
  sv::DepositRefund r;
  // Customer, department and container are copied from the stored line, not taken from the
  // request, so the money returns to the account it left. A stored amount of 5000 is booked as
  // -5000.
  r.customer_id = q.getColumn(5).getInt64();
  r.dept_id = q.getColumn(6).getInt64();
  r.container = q.getColumn(7).getString();
  r.amount = -amount;  // the whole refunded amount goes back on the account
  r.method = q.isColumnNull(4) ? "" : q.getColumn(4).getString();
  r.ref_type = "void";
  // Ties the reversal to the line it cancels; the remark carries the same id for people to read.
  r.ref_id = tid;
  r.remark = "撤销退押金 #" + std::to_string(tid);
  sv::BucketAccount a = sv::deposit_refund(s, r);
  // Must share the session and the commit with the booking above: a reversal without the mark
  // could be repeated, and a mark without the reversal would lose the deposit.
  sv::mark_void(s, "bucket_txn", tid, u.sub);
  sv::audit(s, u.sub, "撤销退押金", "bucket_txn", tid,
            customer_name(s, r.customer_id) + " " + a.container + " +" + text::yuan_sign(amount));
  s.commit();
  return http::ok(account_data(a), "已撤销：押金退回账上，现在账押金 " + text::yuan_sign(a.deposit_held));
}

// Lists transaction lines newest first, leaving out those that only_active_sql filters away.
// Customer and direction are optional filters, and the limit is 100 unless the request sets one.
http::Reply recent_lines(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("customer_id", Type::Int), http::limit_field("limit", 100),
                                    http::optional("direction", Type::Str)});
  db::Session s = db::Session::reader();
  // ref_id points to an outbound order only when ref_type is 'outbound'. For other lines the
  // subquery finds nothing and the outer coalesce turns that into empty text, so an id from
  // another table never shows as an order number.
  static const std::string order_no =
      "(SELECT o.order_no FROM outbound_order o WHERE t.ref_type = 'outbound' AND o.id = t.ref_id)";
  // The columns are read by position below, so a change in this SELECT list has to be matched in
  // the getColumn numbers.
  std::string sql =
      "SELECT t.id, t.day, coalesce(c.name, '-'), t.dept_id, " + dept_name_sql("t") +
      ", CASE WHEN t.container = '' THEN '未知容器' ELSE t.container END, t.direction, coalesce(t.qty, 0), "
      "coalesce(t.damaged_qty, 0), coalesce(t.amount, 0), t.method, t.remark, t.ref_type, t.ref_id, "
      "coalesce(" + order_no + ", '') FROM bucket_txn t LEFT JOIN customer c ON c.id = t.customer_id WHERE " +
      sv::only_active_sql("t.");
  if (!in.is_null("customer_id")) sql += " AND t.customer_id = :customer";
  if (!in.is_null("direction")) sql += " AND t.direction = :direction";
  sql += " ORDER BY t.id DESC LIMIT :limit";
  auto q = s.prepare(sql);
  if (!in.is_null("customer_id")) q.bind(":customer", static_cast<int64_t>(in.i64("customer_id")));
  if (!in.is_null("direction")) q.bind(":direction", in.str("direction"));
  q.bind(":limit", static_cast<int64_t>(in.i64("limit")));
  json out = json::array();
  while (q.executeStep()) {
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"day", q.getColumn(1).getString()},
                   {"customer_name", q.getColumn(2).getString()},
                   {"dept_id", q.getColumn(3).getInt64()},
                   {"dept_name", q.getColumn(4).getString()},
                   {"container", q.getColumn(5).getString()},
                   {"direction", q.getColumn(6).getString()},
                   {"qty", q.getColumn(7).getInt64()},
                   {"damaged_qty", q.getColumn(8).getInt64()},
                   {"amount", q.getColumn(9).getInt64()},
                   {"method", db::text_or_null(q, 10)},
                   {"remark", db::text_or_null(q, 11)},
                   {"ref_type", db::text_or_null(q, 12)},
                   {"ref_id", q.isColumnNull(13) ? json(nullptr) : json(q.getColumn(13).getInt64())},
                   {"order_no", q.getColumn(14).getString()}});
  }
  return http::ok(out);
}

}  // namespace

// The {tid} in the path is the name void_refund asks for with path_int, so both must change
// together.
void routes(http::Router& r) {
  r.get("/api/buckets", list_accounts);
  r.post("/api/buckets/deposit-refund", refund);
  r.post("/api/buckets/deposit-refund/{tid}/void", void_refund);
  r.get("/api/buckets/txn", recent_lines);
}

}  // namespace pellory::modules::bucket
