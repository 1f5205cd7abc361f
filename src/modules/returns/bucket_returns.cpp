// Returns booked without an order, one container kind or several at once; their list and their voids.
#include <set>

#include "core/http/batch.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/numbering.h"
#include "core/services/order_view.h"
#include "core/services/returns.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "modules/returns/internal.h"

namespace pellory::modules::returns {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

constexpr const char* kBossOnly = "仅老板可撤销";

json summary_json(const sv::ReturnSummary& a) {
  return {{"container", a.container},       {"dept_id", a.dept_id},           {"owed_qty", a.owed_qty},
          {"stored_qty", a.stored_qty},     {"deposit_held", a.deposit_held}, {"damaged_qty", a.damaged_qty}};
}

// A field sent as null is treated like one left out, so both end up as the fallback.
long long int_or(const http::Input& in, const std::string& name, long long fallback) {
  return in.is_null(name) ? fallback : in.i64(name);
}

// Fills what single and batch returns have in common. The day, allow_over and the batch's row
// position are left to the caller, which must set them before do_return.
sv::ReturnIn return_in(const security::CurrentUser& u, long long customer_id, const http::Input& row) {
  sv::ReturnIn r;
  r.login = u.sub;
  r.user_name = u.name;
  r.customer_id = customer_id;
  r.dept_id = int_or(row, "dept_id", 0);
  r.container = row.str("container");
  r.qty = int_or(row, "qty", 0);
  r.damaged = int_or(row, "damaged_qty", 0);
  r.remark = row.opt_str("remark");
  return r;
}

// What the callers need for their answer: the quantity taken back, as a positive number, and the
// account after the reverse line was booked.
struct Voided {
  long long qty = 0;
  sv::BucketAccount account;
};

// Voids one return booked by hand: the checks, the reverse line, the void marks on the line and its loss, audit.
Voided void_one(db::Session& s, long long tid, const security::CurrentUser& u) {
  // NULLs are read as an empty ref_type, not voided and zero amounts, so the checks and the
  // negation below work on plain values.
  auto q = s.prepare(
      "SELECT direction, coalesce(ref_type, ''), coalesce(void, 0), coalesce(qty, 0), coalesce(damaged_qty, 0), "
      "coalesce(deposit_price, 0), customer_id, dept_id, container FROM bucket_txn WHERE id = ?");
  q.bind(1, static_cast<int64_t>(tid));
  if (!q.executeStep()) throw HttpError(404, "回桶记录不存在");
  if (q.getColumn(0).getString() != "return") throw HttpError(400, "这条不是回桶记录");
  // Must be refused before anything is booked, because a second reverse line would take the same
  // return back twice.
  if (q.getColumn(2).getInt() != 0) throw HttpError(400, "这条回桶记录已经撤销过了");
  const std::string ref = q.getColumn(1).getString();
  if (ref == "outbound") throw HttpError(400, "这条回收属于某张出库单，请到出库页红冲那张单");
  // Voiding a reverse line would book the voided movement again.
  if (ref == "void") throw HttpError(400, "这是撤销时写下的冲销记录，不能再撤");
  // The opening batch owns its lines; voiding one alone leaves a debt behind once the batch is dropped.
  if (ref == "opening") throw HttpError(400, "这是期初建账的记录，请到「期初」页整批处理");
  // A line without a ref_type passes as a return booked by hand; any other origin not named above
  // is refused.
  if (ref != "manual_return" && !ref.empty()) throw HttpError(400, "这条不是回桶记录");

  Voided v;
  v.qty = q.getColumn(3).getInt64();
  // The reverse line is the same move with negated quantities: a return of 5 with 1 damaged is
  // booked as -5 and -1. It takes the deposit price stored on the original line, not a current
  // one, and ref_id points back to that line.
  sv::BucketMove m;
  m.customer_id = q.getColumn(6).getInt64();
  m.dept_id = q.getColumn(7).getInt64();
  m.container = q.getColumn(8).getString();
  m.ret = -v.qty;
  m.damaged = -q.getColumn(4).getInt64();
  m.deposit_price = q.getColumn(5).getInt64();
  m.ref_type = "void";
  m.ref_id = tid;
  // The reversal is dated today and not on the day of the original return.
  m.day = sv::today();
  m.remark = "撤销回桶 #" + std::to_string(tid);
  // The move, the loss, the void mark and the audit entry all go through the caller's session.
  // Nothing is committed here, so that step is left to the caller.
  v.account = sv::bucket_move(s, m);
  sv::void_losses_of(s, "manual_return", tid, u.sub);
  sv::mark_void(s, "bucket_txn", tid, u.sub);

  // The audit text falls back to the customer's id when the customer row no longer exists.
  auto c = s.prepare("SELECT name FROM customer WHERE id = ?");
  c.bind(1, static_cast<int64_t>(m.customer_id));
  const std::string customer = c.executeStep() ? c.getColumn(0).getString() : std::to_string(m.customer_id);
  sv::audit(s, u.sub, "撤销回桶", "bucket_txn", tid, customer + " " + v.account.container + " -" + std::to_string(v.qty));
  return v;
}

}  // namespace

// Books one return. The body is parsed before the writer session is opened, so a malformed request
// is refused without touching the database, and the commit is reached just when do_return does not
// throw.
http::Reply return_one(http::Request& req) {
  auto u = security::require(req, "bucket");
  auto in = http::parse_body(
      req, {http::optional("dept_id", Type::Int, 0), http::required("customer_id", Type::Int),
            http::required("container", Type::Str).up_to(30), http::required("qty", Type::Qty),
            http::optional("damaged_qty", Type::Qty, 0), http::optional("day", Type::Day),
            http::optional("remark", Type::Str).up_to(200), http::optional("allow_over", Type::Bool, false)});
  sv::ReturnIn r = return_in(u, in.i64("customer_id"), in);
  r.day = in.opt_str("day");
  // The null check comes first because a client may send allow_over as null, which then counts as
  // false.
  r.allow_over = !in.is_null("allow_over") && in.flag("allow_over");
  db::Session s = db::Session::writer();
  sv::ReturnResult done = sv::do_return(s, r, http::checked_money);
  s.commit();
  return http::ok(summary_json(done.account), done.message);
}

// Books several returns for one customer in one session with a single commit after the last row. A
// row that throws leaves that commit unreached, so a batch is not committed in part.
http::Reply return_batch(http::Request& req) {
  auto u = security::require(req, "bucket");
  http::Field items = http::object_list(
      "items", {http::optional("dept_id", Type::Int, 0), http::required("container", Type::Str).up_to(30),
                http::optional("qty", Type::Qty, 0), http::optional("damaged_qty", Type::Qty, 0),
                http::optional("remark", Type::Str).up_to(200)});
  // The list is made optional with an empty default so that a missing list reaches the check below
  // and gets its message, the same as an empty one.
  items.required = false;
  items.fallback = json::array();
  auto in = http::parse_body(req, {http::required("customer_id", Type::Int), http::optional("day", Type::Day),
                                   http::optional("allow_over", Type::Bool, false), items});
  const auto& rows = in.list("items");
  if (rows.empty()) throw HttpError(400, "至少填一行要回的桶");
  // One department's return of one kind on one day is one return: a second row would be checked against the
  // balance the first one left.
  std::set<std::pair<long long, std::string>> seen;
  for (const auto& row : rows) {
    // Names are compared trimmed and a missing department counts as 0, so "A" and " A " without a
    // department are duplicates. The same container for departments 1 and 2 is allowed.
    const std::string container = text::trim(row.str("container"));
    if (!seen.insert({int_or(row, "dept_id", 0), container}).second)
      throw HttpError(400, "「" + container + "」重复出现，请合并成一行（同一个部门同一种桶算一笔）");
  }
  db::Session s = db::Session::writer();
  json summaries = json::array();
  std::string message;
  for (size_t i = 0; i < rows.size(); ++i) {
    sv::ReturnIn r = return_in(u, in.i64("customer_id"), rows[i]);
    r.day = in.opt_str("day");
    r.allow_over = !in.is_null("allow_over") && in.flag("allow_over");
    // The row prefix counts from 1 and is set just when there are several rows. The location below
    // counts from 0, so the second row is "第 2 行" in the text and items, 1, qty in the path.
    if (rows.size() > 1) r.where = "第 " + std::to_string(i + 1) + " 行（" + r.container + "）：";
    r.loc = {"body", "items", std::to_string(i), "qty"};
    sv::ReturnResult done = sv::do_return(s, r, http::checked_money);
    // Messages of the rows are joined with "；" and empty ones skipped; if none is left, the answer
    // uses a fixed text.
    if (!done.message.empty()) message += (message.empty() ? "" : "；") + done.message;
    summaries.push_back(summary_json(done.account));
  }
  s.commit();
  const long long count = static_cast<long long>(rows.size());
  return http::ok({{"items", std::move(summaries)}, {"count", count}}, message.empty() ? "回桶已登记" : message);
}

// Lists returns, newest data or old, through the shared record list: the query built here fixes
// which rows count, and `list` fixes their columns, search, sorting and sums.
http::Reply list_returns(http::Request& req) {
  security::require(req, "read");
  query::Page page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("customer_id", Type::Int), http::optional("show_void", Type::Int, 0)});
  // Built once and shared by all requests, so it must hold nothing that depends on a single
  // request; the filters go into the query instead. created_at is cut to hours and minutes:
  // "2024-05-17 09:30:00" gives "09:30".
  static const query::RecordList list = {
      .day_column = "t.day",
      .keywords = {"t.remark", "t.container", "c.name"},
      .sortable = {{"day", "t.day"}, {"qty", "t.qty"}, {"damaged_qty", "t.damaged_qty"}},
      .default_sort = "t.day",
      .tiebreak = "t.id",
      .summary = {{"returned", "coalesce(t.qty, 0)"}, {"damaged", "coalesce(t.damaged_qty, 0)"}},
      .day_sums = {{"returned", "coalesce(t.qty, 0)"}, {"damaged", "coalesce(t.damaged_qty, 0)"}},
      .columns = {{"id", "t.id"},
                  {"day", "t.day"},
                  {"customer_name", "coalesce(c.name, '-')"},
                  {"dept_id", "t.dept_id"},
                  {"dept_name", sv::dept_name_sql("t.dept_id")},
                  {"container", "CASE WHEN t.container = '' THEN '未知容器' ELSE t.container END"},
                  {"unit", "'个'"},
                  {"qty", "coalesce(t.qty, 0)"},
                  {"damaged_qty", "coalesce(t.damaged_qty, 0)"},
                  {"ref_type", "t.ref_type"},
                  {"remark", "t.remark"},
                  {"void", "coalesce(t.void, 0)"},
                  {"void_by", "t.void_by"},
                  {"created_at", "coalesce(substr(t.created_at, 12, 5), '')"}},
      .summed_only = nullptr,
      .computed =
          [](db::Session&, const query::Query&, json& summary, json&) {
            // The damaged containers are counted beside the returned ones, not within them, so the
            // rate is taken over both: 45 returned and 5 damaged give 5 * 100 / 50 = 10.0 percent.
            // With no containers at all the rate is 0.0, which avoids a division by zero.
            const double returned = summary["returned"].get<double>(), damaged = summary["damaged"].get<double>();
            const double total = returned + damaged;
            summary["bad_rate"] = total == 0 ? 0.0 : numbers::round_places(damaged * 100 / total, 1);
          },
      .shape = nullptr,
      .grouping = std::nullopt,
  };
  // The left join keeps returns whose customer row is gone; their name is shown as "-".
  query::Query q("bucket_txn t LEFT JOIN customer c ON c.id = t.customer_id");
  q.where("t.direction = 'return'");
  if (!in.is_null("customer_id")) q.where("t.customer_id = ?", {in.i64("customer_id")});
  // Voided returns are hidden unless show_void is given and not 0.
  if (int_or(in, "show_void", 0) == 0) sv::only_active(q, "t.");
  db::Session s = db::Session::reader();
  return http::json_reply(query::list_records(s, list, std::move(q), page));
}

// Needs the bucket permission and the boss role as well. The reverse line and the marks written by
// void_one are committed together, and the answer reports the balance after the reversal.
http::Reply void_return(http::Request& req) {
  auto u = security::require(req, "bucket");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  const long long tid = req.path_int("tid");
  db::Session s = db::Session::writer();
  Voided v = void_one(s, tid, u);
  s.commit();
  return http::ok({{"owed_qty", v.account.owed_qty}, {"deposit_held", v.account.deposit_held}},
                  "已撤销：欠桶加回 " + std::to_string(v.qty) + "，现欠 " + std::to_string(v.account.owed_qty) +
                      "，在账押金 " + text::yuan_sign(v.account.deposit_held));
}

// Each id goes through void_one, so a batch follows the same checks as a single void. The texts
// set the limit of 500 ids and the wording of the result, where {done} and {failed} stand for the
// counts.
http::Reply void_returns(http::Request& req) {
  auto u = security::require(req, "bucket");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  static const sv::BatchVoidTexts texts{"没有选中记录", 500, "一次最多撤 500 条", "已撤销 {done} 条",
                                        "，{failed} 条没撤（"};
  return http::batch_void(req, texts, [&](db::Session& s, long long id) { void_one(s, id, u); });
}

}  // namespace pellory::modules::returns
