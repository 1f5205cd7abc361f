// Payments: taking money (the receipt service plus the commit), the allocation proposal, the payment list and
// voucher voids.
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/query.h"
#include "core/receivable.h"
#include "core/security.h"
#include "core/services/payments.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "modules/money/internal.h"

namespace pellory::modules::money {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// The handlers check the user's rights, parse the request and open a session before they pass the
// work to the shared services and query code. Taking money and voiding a single voucher each run
// in one writer session, committed only after the service has returned. The batch void opens a
// writer session per voucher instead, so its successes stand beside its failures. The allocation
// proposal and the payment list use reader sessions and write nothing. Taking money needs only the
// "read" right, while both voids need the "payment" right and one of two roles.
constexpr const char* kVoidRoleText = "仅老板/财务可红冲收款";
// The refusal text in void_batch spells out 200 itself, so the two must change together.
constexpr size_t kVoidLimit = 200;

// Takes the field by value and changes the copy. The empty array as fallback lets payment_in loop
// over a list that was left out just as over one that was sent.
http::Field optional_list(http::Field f) {
  f.required = false;
  f.fallback = json::array();
  return f;
}

// The list is built once, on the first call, and shared by later ones. Only customer_id is
// required at the top level, and nothing here ties amount, parts and allocs to each other, so a
// body without all three still fits these fields.
const std::vector<http::Field>& payment_fields() {
  static const std::vector<http::Field> fields = {
      http::required("customer_id", Type::Int),
      http::optional("amount", Type::Money),
      http::optional("method", Type::Str, "现金").up_to(20),
      optional_list(http::object_list("parts", {http::optional("method", Type::Str, "现金").up_to(20),
                                                http::required("amount", Type::Money),
                                                http::optional("dept_id", Type::Int, 0)})),
      optional_list(http::object_list("allocs", {http::required("order_id", Type::Int),
                                                 http::required("amount", Type::Money)})),
      http::optional("day", Type::Day),
      http::optional("order_id", Type::Int),
      http::optional("remark", Type::Str).up_to(200),
  };
  return fields;
}

// Falls back only when opt_str gives no value; an empty text that it does give is kept.
std::string text_or(const http::Input& in, const std::string& name, const std::string& fallback) {
  auto v = in.opt_str(name);
  return v ? *v : fallback;
}

// Amount, day, order_id and remark stay optional in the result, so the service can tell an amount
// that was not sent from an amount of 0.
sv::PaymentIn payment_in(const http::Input& in) {
  sv::PaymentIn p;
  p.customer_id = in.i64("customer_id");
  p.amount = in.opt_i64("amount");
  p.method = text_or(in, "method", "现金");
  // Values are filled by position and must follow the member order of the part type. A part sent
  // with only the amount 5000 becomes cash, 5000, dept_id 0; a null dept_id also ends as 0.
  for (const auto& part : in.list("parts"))
    p.parts.push_back({text_or(part, "method", "现金"), part.i64("amount"),
                       part.is_null("dept_id") ? 0 : part.i64("dept_id")});
  // Order first, then amount: both are integers, so swapping them would still compile.
  for (const auto& a : in.list("allocs")) p.allocs.push_back({a.i64("order_id"), a.i64("amount")});
  p.day = in.opt_str("day");
  p.order_id = in.opt_i64("order_id");
  p.remark = in.opt_str("remark");
  return p;
}

// Both void handlers call this after the "payment" check and before they open a session, so a user
// without the role is turned away before any data is touched.
void require_voider(const security::CurrentUser& u) {
  security::require_role(u, {security::Role::Boss, security::Role::Finance}, kVoidRoleText);
}

}  // namespace

// Whether the user holds the "payment" right does not decide entry here; it is passed to the
// service as a flag beside the user's identity.
http::Reply take(http::Request& req) {
  auto u = security::require(req, "read");
  auto in = http::parse_body(req, payment_fields());
  db::Session s = db::Session::writer();
  sv::Receipt r = sv::take_payment(s, payment_in(in), {u.sub, u.name, u.can("payment")}, http::checked_money);
  // An exception from take_payment leaves the handler before this line, so nothing is committed
  // and no success message is built.
  s.commit();
  return http::ok({{"voucher_no", r.voucher_no}, {"total", r.total}},
                  "已收款 " + text::yuan_sign(r.total) + "（" + r.detail + "）");
}

http::Reply alloc_preview(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::required("customer_id", Type::Int), http::optional("amount", Type::Money, 0),
                                    http::optional("order_id", Type::Int), http::optional("dept_id", Type::Int, 0)});
  const long long customer_id = in.i64("customer_id");
  const long long amount = in.is_null("amount") ? 0 : in.i64("amount");
  db::Session s = db::Session::reader();
  auto cq = s.prepare("SELECT 1 FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(customer_id));
  // Without this check an unknown id could not be told from a customer with nothing to allocate.
  if (!cq.executeStep()) throw HttpError(404, "客户不存在");
  const auto rows = receivable::preview_alloc(s, customer_id, amount, in.opt_i64("order_id"), std::nullopt,
                                              in.is_null("dept_id") ? 0 : in.i64("dept_id"));
  json allocs = json::array();
  long long used = 0;
  for (const auto& p : rows) {
    used += p.take;
    allocs.push_back({{"order_id", p.order_id},
                      {"order_no", p.order_no},
                      {"day", p.day},
                      {"dept_id", p.dept_id},
                      {"goods_unpaid", p.goods_unpaid},
                      {"deposit_unpaid", p.deposit_unpaid},
                      {"take", p.take},
                      {"this_one", p.this_one}});
  }
  // With amount 10000 and takes of 6000 and 3000, used is 9000 and unallocated 1000. The floor of
  // 0 keeps unallocated from going negative if the takes exceed the amount, which is 0 when none
  // was sent.
  return http::ok(
      {{"allocs", std::move(allocs)}, {"amount", amount}, {"used", used}, {"unallocated", std::max(0LL, amount - used)}});
}

http::Reply list_payments(http::Request& req) {
  security::require(req, "read");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("method", Type::Str), http::optional("customer_id", Type::Int),
                                    http::optional("include_void", Type::Bool, false)});
  // The expressions use the aliases p, c and o from the FROM text below, so both must be changed
  // together. The tiebreak on p.id gives payments of the same day a fixed order across pages.
  query::RecordList list = {
      .day_column = "p.day",
      .keywords = {"p.voucher_no", "p.remark", "p.operator", "c.name", "o.order_no"},
      .sortable = {{"day", "p.day"}, {"amount", "p.amount"}},
      .default_sort = "p.day",
      .tiebreak = "p.id",
      .summary = {{"amount", "p.amount"}},
      .day_sums = {{"amount", "p.amount"}},
      .columns = {{"id", "p.id"},
                  {"day", "p.day"},
                  {"customer_id", "p.customer_id"},
                  {"customer_name", "coalesce(c.name, '-')"},
                  {"amount", "coalesce(p.amount, 0)"},
                  {"method", "p.method"},
                  {"voucher_no", "p.voucher_no"},
                  {"order_id", "p.order_id"},
                  {"order_no", "coalesce(o.order_no, '')"},
                  {"dept_id", "coalesce(p.dept_id, 0)"},
                  {"dept_name",
                   "CASE WHEN coalesce(p.dept_id, 0) = 0 THEN '' ELSE "
                   "coalesce((SELECT d.name FROM customer_dept d WHERE d.id = p.dept_id), '') END"},
                  {"status", "coalesce(nullif(p.status, ''), 'OK')"},
                  {"operator", "p.operator"},
                  {"remark", "p.remark"}},
      .summed_only = nullptr,
      .computed = nullptr,
      .shape = nullptr,
      .grouping = std::nullopt,
  };
  // The left joins keep payments whose customer or order is not found; the columns above then show
  // '-' or an empty text.
  query::Query q(
      "payment p LEFT JOIN customer c ON c.id = p.customer_id LEFT JOIN outbound_order o ON o.id = p.order_id");
  if (auto m = in.opt_str("method"); m && !m->empty()) q.where("p.method = ?", {*m});
  if (!in.is_null("customer_id")) q.where("p.customer_id = ?", {in.i64("customer_id")});
  // IS NOT treats NULL as a plain value, so a payment with a NULL status stays in the list, where
  // the status column shows it as OK. With <> such rows would vanish.
  if (in.is_null("include_void") || !in.flag("include_void")) q.where("p.status IS NOT 'VOID'");
  db::Session s = db::Session::reader();
  return http::json_reply(query::list_records(s, list, std::move(q), page));
}

http::Reply void_one(http::Request& req) {
  auto u = security::require(req, "payment");
  require_voider(u);
  const std::string no = req.path_param("voucher_no");
  db::Session s = db::Session::writer();
  sv::void_voucher(s, no, u.sub);
  s.commit();
  return http::ok_message("凭证 " + no + " 已红冲");
}

// Vouchers are named by their numbers, so the batch reads a list of texts and notes each failure under its number.
http::Reply void_batch(http::Request& req) {
  auto u = security::require(req, "payment");
  require_voider(u);
  http::Field nos = http::int_list("nos", {kVoidLimit, 400, "一次最多红冲 200 张"});
  // int_list supplies the list with its size limit and refusal; only the element type is switched
  // to text.
  nos.element_type = Type::Str;
  const std::vector<std::string> numbers = http::parse_body(req, {nos}).str_list("nos");
  if (numbers.empty()) throw HttpError(400, "没有选中凭证");

  long long done = 0, total = 0;
  std::vector<std::string> errors;
  for (const auto& no : numbers) {
    try {
      // The session lives for one pass of the loop. A failure loses only its own voucher, earlier
      // commits stand, and each writer is closed before the next one opens.
      db::Session s = db::Session::writer();
      const long long amount = sv::void_voucher(s, no, u.sub).amount;
      s.commit();
      // Counted after the commit, so a voucher whose commit throws appears among the errors and
      // not in the totals.
      ++done;
      total += amount;
    } catch (const Refusal& e) {
      errors.push_back(no + "：" + e.detail);
    } catch (const std::exception& e) {
      errors.push_back(no + "：" + e.what());
    }
  }
  std::string message = "已红冲 " + std::to_string(done) + " 张，冲回 " + text::yuan_sign(total);
  if (!errors.empty()) {
    message += "；" + std::to_string(errors.size()) + " 张没成（";
    // The message quotes at most five failures: with 7 it shows five and an ellipsis, while the
    // errors member of the reply carries all 7.
    for (size_t i = 0; i < errors.size() && i < 5; ++i) message += (i ? "；" : "") + errors[i];
    if (errors.size() > 5) message += "…";
    message += "）";
  }
  // The reply is an ok even when every voucher failed, so a caller has to look at failed.
  return http::ok({{"done", done}, {"failed", static_cast<long long>(errors.size())}, {"errors", errors}}, message);
}

}  // namespace pellory::modules::money
