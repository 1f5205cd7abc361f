// Production runs: the run list, one row or a whole run entered at once, and voids.
#include <set>

#include "core/db/columns.h"
#include "core/http/batch.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/catalog.h"
#include "core/services/losses.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/production/internal.h"

namespace pellory::modules::production {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// Drops the dashes, so "2026-11-05" becomes "20261105". shared_of uses the result as the batch
// number when none was entered.
std::string compact_day(const std::string& day) {
  std::string out;
  for (char c : day)
    if (c != '-') out += c;
  return out;
}

// What all rows of one run have in common. shared_of fills day and batch_no with defaults; the
// optional fields stay absent when not sent, and new_batch then stores null for shift and remark
// and the user's name as operator.
struct RunShared {
  std::string day, batch_no;
  std::optional<std::string> shift, op, remark;
};

// What new_batch hands back for the reply: the balance returned by move_stock and the materials
// consumed for this one row.
struct NewRow {
  long long balance = 0;
  std::vector<sv::ConsumedItem> materials;
};

// One production row: the row, its stock line, its automatic consumption and its damaged units as a loss.
NewRow new_batch(db::Session& s, long long product_id, const sv::ProductInfo& p, long long qty, long long damaged,
                 const RunShared& run, const security::CurrentUser& u) {
  // All checks stand before the insert, so a refused row has written nothing. Either count may be
  // zero, but not both: 0 good and 4 damaged units is a valid row.
  if (!p.active) throw HttpError(400, p.name + " 已停用，要生产请先在产品页启用");
  if (qty < 0) throw HttpError(400, p.name + " 合格产量不能为负");
  if (damaged < 0) throw HttpError(400, p.name + " 损坏数量不能为负");
  if (qty == 0 && damaged == 0) throw HttpError(400, p.name + " 合格产量和损坏数不能都为 0");
  auto ins = s.prepare(
      "INSERT INTO production_batch (batch_no, product_id, day, qty, damaged_qty, shift, operator, remark, void, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  ins.bind(1, run.batch_no);
  ins.bind(2, static_cast<int64_t>(product_id));
  ins.bind(3, run.day);
  ins.bind(4, static_cast<int64_t>(qty));
  ins.bind(5, static_cast<int64_t>(damaged));
  if (run.shift) ins.bind(6, *run.shift);
  else ins.bind(6);
  // An empty operator counts as not given, so the name of the logged-in user is stored in both
  // cases.
  ins.bind(7, run.op && !run.op->empty() ? *run.op : u.name);
  if (run.remark) ins.bind(8, *run.remark);
  else ins.bind(8);
  ins.bind(9, time_util::stored_now());
  ins.exec();
  // Read right after the insert, before the stock, material and loss calls below can add rows of
  // their own on the same session. The id ties those entries to this row.
  const long long row = s.last_id();

  NewRow out;
  // Only good units enter stock, while damaged ones have used up material as well. With qty 100
  // and damaged 3, the stock line is for 100 and the consumption is worked out for 103.
  out.balance = sv::move_stock(s, product_id, qty, "production", row, run.day, "批次 " + run.batch_no);
  sv::MaterialLine line;
  line.day = run.day;
  line.batch_no = run.batch_no;
  // The pair of "production" and the row id is how void_row finds these entries again. Stock,
  // material and loss must all carry it, or a void would leave some of them standing.
  line.ref_type = "production";
  line.ref_id = row;
  line.remark = "批次 " + run.batch_no + " 投产 " + std::to_string(qty + damaged);
  out.materials = sv::consume_by_rules(s, product_id, static_cast<double>(qty + damaged), sv::kTriggerProduction, line);
  if (damaged > 0) {
    sv::LossEntry loss;
    loss.day = run.day;
    loss.ltype = "生产损耗";
    loss.product_id = product_id;
    loss.qty = static_cast<double>(damaged);
    loss.reason = "生产过程损坏";
    loss.responsible = u.name;
    loss.batch_no = run.batch_no;
    loss.ref_type = "production";
    loss.ref_id = row;
    sv::write_loss(s, loss);
  }
  return out;
}

// Settles the run's defaults in order: the day first, today when missing or empty, and then the
// batch number, which is derived from that day when it is missing or blank. A given batch number
// is trimmed.
RunShared shared_of(const http::Input& in) {
  RunShared run;
  auto day = in.opt_str("day");
  run.day = day && !day->empty() ? *day : sv::today();
  auto batch = in.opt_str("batch_no");
  run.batch_no = batch && !text::trim(*batch).empty() ? text::trim(*batch) : compact_day(run.day);
  run.shift = in.opt_str("shift");
  run.op = in.opt_str("operator");
  run.remark = in.opt_str("remark");
  return run;
}

// The list is built once and shared by const reference. The handlers take a copy before they
// append their own fields, so one request's additions never show up in another.
const std::vector<http::Field>& run_fields() {
  static const std::vector<http::Field> fields = {
      http::optional("day", Type::Day), http::optional("batch_no", Type::Str).up_to(40),
      http::optional("shift", Type::Str).up_to(20), http::optional("operator", Type::Str).up_to(40),
      http::optional("remark", Type::Str).up_to(200)};
  return fields;
}

// What the handlers need for their message after a void: the product, the good units taken back,
// the rows of the same batch number and day still active, and the count of material entries
// returned.
struct VoidedRow {
  long long product_id = 0, qty = 0, left = 0, materials_back = 0;
};

// Voids one production row inside the caller's transaction.
VoidedRow void_row(db::Session& s, long long id, const security::CurrentUser& u) {
  auto q = s.prepare("SELECT batch_no, product_id, day, qty, coalesce(void, 0) FROM production_batch WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "生产记录不存在");
  // A second void must stop here, because the steps below would take the same quantity out of
  // stock again. A null flag reads as not void.
  if (q.getColumn(4).getInt()) throw HttpError(400, "这条生产记录已经撤销过了");
  const std::string batch_no = q.getColumn(0).getString(), day = q.getColumn(2).getString();
  VoidedRow v;
  v.product_id = q.getColumn(1).getInt64();
  v.qty = q.getColumn(3).getInt64();
  const std::string remark = "撤销生产 " + batch_no;
  // The counter-entry is booked for today, not for the production day, and under the reference
  // "void", so the update below, which matches 'production', does not select it. A row with only
  // damaged units has no good units to take back.
  if (v.qty > 0) sv::move_stock(s, v.product_id, -v.qty, "void", id, sv::today(), remark);
  for (const char* table : {"stock_ledger", "material_txn"}) {
    auto mark = s.prepare(std::string("UPDATE ") + table +
                          " SET void = 1, void_at = ?, void_by = ? WHERE ref_type = 'production' AND ref_id = ?");
    mark.bind(1, time_util::stored_now());
    mark.bind(2, u.sub);
    mark.bind(3, static_cast<int64_t>(id));
    mark.exec();
  }
  v.materials_back = sv::reverse_material_ref(s, "production", id, sv::today(), remark);
  sv::void_losses_of(s, "production", id, u.sub);
  sv::mark_void(s, "production_batch", id, u.sub);
  auto p = sv::product_info(s, v.product_id);
  sv::audit(s, u.sub, "撤销生产", "production_batch", id,
            batch_no + " " + (p ? p->name : "-") + " -" + std::to_string(v.qty) + "，耗材退 " +
                std::to_string(v.materials_back) + " 笔");
  // Runs after mark_void, so the row just voided is no longer counted. If a batch had three active
  // rows on that day, the first void reports 2 left.
  auto left = s.prepare(
      "SELECT count(*) FROM production_batch WHERE batch_no = ? AND day = ? AND coalesce(void, 0) = 0");
  left.bind(1, batch_no);
  left.bind(2, day);
  left.executeStep();
  v.left = left.getColumn(0).getInt64();
  return v;
}

}  // namespace

http::Reply list_rows(http::Request& req) {
  security::require(req, "read");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("day", Type::Day), http::optional("product_id", Type::Int),
                                    http::optional("shift", Type::Str), http::optional("show_void", Type::Int, 0)});
  // The summary keys "qty" and "damaged" are read again by the computed step below, so renaming
  // one means changing both places.
  static const query::RecordList list = {
      .day_column = "b.day",
      .keywords = {"b.batch_no", "b.shift", "b.operator", "b.remark", "p.name"},
      .sortable = {{"day", "b.day"}, {"qty", "b.qty"}, {"damaged_qty", "b.damaged_qty"}, {"batch_no", "b.batch_no"}},
      .default_sort = "b.day",
      .tiebreak = "b.id",
      .summary = {{"rows", "1"}, {"qty", "b.qty"}, {"damaged", "b.damaged_qty"}},
      .day_sums = {{"qty", "b.qty"}, {"damaged", "b.damaged_qty"}},
      .columns = {{"id", "b.id"}, {"batch_no", "b.batch_no"}, {"day", "b.day"}, {"product_id", "b.product_id"},
                  {"product_name", "coalesce(p.name, '-')"}, {"qty", "b.qty"}, {"damaged_qty", "b.damaged_qty"},
                  {"shift", "b.shift"}, {"operator", "b.operator"}, {"remark", "b.remark"},
                  {"void", "coalesce(b.void, 0)"}, {"void_by", "b.void_by"}},
      // The breakage rate of the whole filtered set, in percent.
      .computed =
          [](db::Session&, const query::Query&, json& summary, json&) {
            // The zero check keeps an empty result from dividing by zero. With 97 good and 2
            // damaged units the rate is 200 / 99, which rounds to 2.02.
            double made = summary["qty"].get<double>(), damaged = summary["damaged"].get<double>();
            summary["loss_rate"] =
                made + damaged > 0 ? query::num(numbers::round_places(damaged * 100 / (made + damaged), 2)) : json(0);
          },
  };
  // The left join keeps batches whose product row is missing; their name is shown as "-".
  query::Query q("production_batch b LEFT JOIN product p ON p.id = b.product_id");
  if (auto d = in.opt_str("day"); d && !d->empty()) q.where("b.day = ?", {*d});
  if (!in.is_null("product_id")) q.where("b.product_id = ?", {in.i64("product_id")});
  if (auto sh = in.opt_str("shift"); sh && !sh->empty()) q.where("b.shift = ?", {*sh});
  if (!in.i64("show_void")) sv::only_active(q, "b.", false);
  db::Session s = db::Session::reader();
  return http::json_reply(query::list_records(s, list, std::move(q), page));
}

// Enters a single row. The product lookup, the row with its side entries and the audit line share
// one writer session, and commit comes after all of them, so an error thrown on the way never
// reaches it.
http::Reply create_row(http::Request& req) {
  auto u = security::require(req, "production");
  auto fields = run_fields();
  fields.push_back(http::required("product_id", Type::Int));
  fields.push_back(http::required("qty", Type::Qty));
  fields.push_back(http::optional("damaged_qty", Type::Qty, 0));
  auto in = http::parse_body(req, fields);
  db::Session s = db::Session::writer();
  long long pid = in.i64("product_id");
  auto p = sv::product_info(s, pid);
  if (!p) throw HttpError(404, "产品不存在");
  RunShared run = shared_of(in);
  long long qty = in.i64("qty");
  NewRow made = new_batch(s, pid, *p, qty, in.is_null("damaged_qty") ? 0 : in.i64("damaged_qty"), run, u);
  sv::audit(s, u.sub, "生产入库", "production_batch", std::nullopt, p->name + " +" + std::to_string(qty));
  s.commit();
  return http::ok({{"balance", made.balance}, {"materials", sv::consumed_json(made.materials)}},
                  "已入库 " + std::to_string(qty) + " " + p->unit + sv::mat_hint(made.materials));
}

// Enters a whole run: one shared day and batch number, and one new_batch call for each product
// with a quantity. All lines share one session and one commit, so a bad line stops the run before
// anything is committed.
http::Reply create_bulk(http::Request& req) {
  auto u = security::require(req, "production");
  auto fields = run_fields();
  http::Field items_field = http::object_list("items", {http::required("product_id", Type::Int),
                                                        http::required("qty", Type::Qty),
                                                        http::optional("damaged_qty", Type::Qty, 0)});
  // A missing list falls back to an empty one, so it gets the same "at least one line" answer as a
  // list sent empty.
  items_field.required = false;
  items_field.fallback = json::array();
  fields.push_back(std::move(items_field));
  auto in = http::parse_body(req, fields);
  const auto& items = in.list("items");
  if (items.empty()) throw HttpError(400, "至少填一行产量");
  // Checked over all lines before the session opens. A product listed twice is refused even if one
  // of its lines has no quantity.
  std::set<long long> seen;
  for (const auto& it : items)
    if (!seen.insert(it.i64("product_id")).second) throw HttpError(400, "同一产品只能填一行，请合并数量");
  RunShared run = shared_of(in);
  db::Session s = db::Session::writer();
  std::vector<sv::ConsumedItem> consumed;
  long long total = 0, lines = 0;
  for (const auto& it : items) {
    long long qty = it.i64("qty"), damaged = it.is_null("damaged_qty") ? 0 : it.i64("damaged_qty");
    // Lines left at zero are skipped before the product is looked up, so a form may send its
    // untouched rows. Negative numbers pass this test and are refused in new_batch.
    if (qty == 0 && damaged == 0) continue;
    long long pid = it.i64("product_id");
    auto p = sv::product_info(s, pid);
    if (!p) throw HttpError(404, "产品 " + std::to_string(pid) + " 不存在");
    NewRow made = new_batch(s, pid, *p, qty, damaged, run, u);
    consumed.insert(consumed.end(), made.materials.begin(), made.materials.end());
    total += qty;
    ++lines;
  }
  // Catches a list that was not empty but held only zero lines.
  if (lines == 0) throw HttpError(400, "至少填一行产量");
  sv::audit(s, u.sub, "生产入库", "production_batch", std::nullopt,
            "批次 " + run.batch_no + "，" + std::to_string(lines) + " 个规格，合计 " + std::to_string(total));
  s.commit();
  // Several products may use the same material, so the collected items are merged before they are
  // shown.
  auto merged = sv::merge_consumed(consumed);
  return http::ok({{"lines", lines}, {"total", total}, {"materials", sv::consumed_json(merged)}},
                  "已入库 " + std::to_string(total) + " 件（" + std::to_string(lines) + " 个规格）" + sv::mat_hint(merged));
}

// Voids one row for a user who has both the production permission and the Boss role. The new
// balance is read before the commit, on the session that made the change, so it already includes
// it.
http::Reply void_one(http::Request& req) {
  auto u = security::require(req, "production");
  security::require_role(u, {security::Role::Boss}, "仅老板可撤销");
  long long id = req.path_int("bid");
  db::Session s = db::Session::writer();
  VoidedRow v = void_row(s, id, u);
  long long balance = sv::stock_balance(s, v.product_id);
  auto p = sv::product_info(s, v.product_id);
  s.commit();
  std::string message = "已撤销：" + (p ? p->name : "-") + " 库存 -" + std::to_string(v.qty) + "，现 " +
                        std::to_string(balance) + (p ? p->unit : "件");
  if (v.materials_back > 0) message += "；耗材退回 " + std::to_string(v.materials_back) + " 笔";
  // A void that drives stock below zero still goes through here; the message only asks the user to
  // check, since the goods have evidently left already.
  if (balance < 0) message += "。注意库存已为负，说明这批货已经出库了，请核对";
  if (v.left > 0) message += "。同批号还有 " + std::to_string(v.left) + " 行没撤";
  return http::ok({{"balance", balance}, {"left", v.left}}, message);
}

// Hands void_row to batch_void as the step for each id, so a bulk void undoes exactly what a
// single one does. The limit of 500 appears as a number and in the message text; change both
// together.
http::Reply void_batch(http::Request& req) {
  auto u = security::require(req, "production");
  security::require_role(u, {security::Role::Boss}, "仅老板可撤销");
  return http::batch_void(req, {"没有选中记录", 500, "一次最多撤 500 条", "已撤销 {done} 条", "，{failed} 条没撤（"},
                          [&u](db::Session& s, long long id) { void_row(s, id, u); });
}

}  // namespace pellory::modules::production
