/*
 * Serves product stock: current balances, the ledger behind them, stocktaking, inbound goods and
 * voids. A product's balance is the balance_after of its newest ledger row, and the handlers here
 * change stock by posting movements through sv::move_stock. Undoing a line posts the opposite
 * movement and marks the old line void, so both stay in the ledger. The handlers for stocktaking,
 * inbound goods and single voids each work in one writer session and commit last, so an error
 * before that point commits nothing.
 */
#include "modules/stock/stock.h"

#include "core/db/columns.h"
#include "core/http/batch.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/catalog.h"
#include "core/services/losses.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/services/voiding.h"
#include "core/text.h"

namespace pellory::modules::stock {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// The newest ledger row is picked by id, not by day, so a backdated inbound line still counts as
// the latest. A product without ledger rows has a balance of 0.
http::Reply current_stock(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  auto q = s.prepare(
      "SELECT p.id, p.name, p.spec, p.unit, p.category, p.container, coalesce(p.active, 1), "
      "coalesce((SELECT l.balance_after FROM stock_ledger l WHERE l.product_id = p.id ORDER BY l.id DESC LIMIT 1), 0), "
      "coalesce(p.safety_stock, 0), coalesce(p.is_returnable, 0) FROM product p "
      "ORDER BY coalesce(p.active, 1) DESC, p.sort_order, p.id");
  json out = json::array();
  while (q.executeStep()) {
    bool active = q.getColumn(6).getInt() != 0;
    // A safety stock of 0 switches the warning off. With a safety stock of 10, a balance of 10 is
    // low and 11 is not; inactive products are not flagged.
    long long balance = q.getColumn(7).getInt64(), safety = q.getColumn(8).getInt64();
    // A disabled product stays listed while its balance is not 0, negative included, so leftover
    // stock remains visible.
    if (!active && balance == 0) continue;
    out.push_back({{"product_id", q.getColumn(0).getInt64()},
                   {"name", q.getColumn(1).getString()},
                   {"spec", db::text_or_null(q, 2)},
                   {"unit", db::text_or_null(q, 3)},
                   {"category", db::text_or_null(q, 4)},
                   {"container", db::text_or_null(q, 5)},
                   {"active", active ? 1 : 0},
                   {"balance", balance},
                   {"safety_stock", safety},
                   {"low", active && safety != 0 && balance <= safety ? 1 : 0},
                   {"is_returnable", q.getColumn(9).getInt()}});
  }
  return http::ok(out);
}

// The filters go into the query and the list definition says how rows are searched, sorted and
// shown; list_records combines the two with the page settings.
http::Reply ledger(http::Request& req) {
  security::require(req, "read");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("product_id", Type::Int), http::optional("direction", Type::Str),
                                    http::optional("ref_type", Type::Str), http::optional("show_void", Type::Int, 0)});
  // The product's name is looked up per row only where it is needed, so totals and per-day counts over a
  // month of lines are read from the (day, void, ref_type) index alone.
  static const std::string product_name = "(SELECT p.name FROM product p WHERE p.id = s.product_id)";
  // Static, so it is built on the first request and reused. Nothing that depends on a request may
  // go in here; that belongs in the query below.
  static const query::RecordList list = {
      .day_column = "s.day",
      .keywords = {"s.remark", "s.ref_type", product_name},
      .sortable = {{"day", "s.day"}, {"qty", "s.qty"}},
      .default_sort = "s.day",
      .tiebreak = "s.id",
      .summary = {{"rows", "1"}},
      .columns = {{"id", "s.id"}, {"day", "s.day"}, {"product_id", "s.product_id"},
                  {"product_name", "coalesce(" + product_name + ", '-')"}, {"direction", "s.direction"},
                  {"qty", "s.qty"}, {"ref_type", "s.ref_type"}, {"balance_after", "s.balance_after"},
                  {"price", "s.price"}, {"batch_no", "s.batch_no"}, {"remark", "s.remark"},
                  {"void", "coalesce(s.void, 0)"}, {"void_by", "s.void_by"}},
  };
  query::Query q("stock_ledger s");
  if (!in.is_null("product_id")) q.where("s.product_id = ?", {in.i64("product_id")});
  // An empty filter text means no filter, the same as leaving the parameter out.
  if (auto d = in.opt_str("direction"); d && !d->empty()) q.where("s.direction = ?", {*d});
  if (auto r = in.opt_str("ref_type"); r && !r->empty()) q.where("s.ref_type = ?", {*r});
  // Voided lines are hidden unless show_void is given as something other than 0.
  if (!in.i64("show_void")) sv::only_active(q, "s.");
  db::Session s = db::Session::reader();
  return http::json_reply(query::list_records(s, list, std::move(q), page));
}


// The request carries the counted quantity, not a change. The handler posts the difference to the
// current balance as one movement and records the same amount as a loss or gain.
http::Reply adjust(http::Request& req) {
  auto u = security::require(req, "stock");
  security::require_role(u, {security::Role::Boss, security::Role::High}, "只有老板和高权重能盘点");
  auto in = http::parse_body(req, {http::required("product_id", Type::Int), http::required("qty", Type::Qty),
                                   http::optional("reason", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  long long pid = in.i64("product_id");
  auto product = sv::product_info(s, pid);
  if (!product) throw HttpError(404, "产品不存在");
  long long counted = in.i64("qty");
  if (counted < 0) throw HttpError(400, "实盘数量不能为负");
  long long current = sv::stock_balance(s, pid);
  // With 12 on the books, a count of 9 gives -3 and a count of 15 gives 3.
  long long diff = counted - current;
  // Leaves before anything is written, so there is no ledger line, loss record or audit entry.
  if (diff == 0) return http::ok_message("账实相符，无需调整");
  std::string reason = in.opt_str("reason").value_or("");
  // move_stock hands back the ledger line it wrote, whose id the loss record needs.
  std::vector<sv::StockLine> written;
  sv::move_stock(s, pid, diff, "adjust", std::nullopt, sv::today(), "盘点调整 " + reason, &written);
  sv::LossEntry loss;
  loss.day = sv::today();
  // The type carries the direction and the quantity is stored without a sign: -3 becomes a
  // shortage of 3.
  loss.ltype = diff < 0 ? "盘亏" : "盘盈";
  loss.product_id = pid;
  loss.qty = static_cast<double>(diff < 0 ? -diff : diff);
  loss.reason = reason.empty() ? "盘点调整" : reason;
  loss.responsible = u.name;
  // void_line finds this loss again by "adjust" and the ledger line's id, so both values have to
  // match what it passes to void_losses_of.
  loss.ref_type = "adjust";
  loss.ref_id = written.front().id;
  sv::write_loss(s, loss);
  sv::audit(s, u.sub, "盘点调整", "stock", pid, std::to_string(current) + " → " + std::to_string(counted));
  s.commit();
  return http::ok_message("已调整 " + text::signed_int(diff) + " " + product->unit + "，现库存 " +
                          std::to_string(counted));
}

// Books the rows in one session, so one bad row rejects the whole delivery even if earlier rows
// were already posted. A product listed twice gets two movements, each with its own price and
// batch number.
http::Reply inbound(http::Request& req) {
  auto u = security::require(req, "stock");
  auto in = http::parse_body(
      req, {http::optional("day", Type::Day), http::optional("remark", Type::Str).up_to(200),
            http::object_list("items",
                              {http::required("product_id", Type::Int), http::required("qty", Type::Qty),
                               http::optional("price", Type::Money), http::optional("batch_no", Type::Str).up_to(40)},
                              {50, 400, "一次最多 50 行"})});
  const auto& rows = in.list("items");
  if (rows.empty()) throw HttpError(400, "至少一行入库产品");
  const std::string day = in.opt_str("day").value_or(sv::today());
  const std::string remark = in.opt_str("remark").value_or("");
  db::Session s = db::Session::writer();
  long long total = 0;
  for (const auto& row : rows) {
    long long qty = row.i64("qty");
    if (qty <= 0) throw HttpError(400, "入库数量必须大于 0");
    // A missing price is allowed and passed on as missing; a price of 0 is accepted too.
    if (auto price = row.opt_i64("price"); price && *price < 0) throw HttpError(400, "进价不能为负");
    auto product = sv::product_info(s, row.i64("product_id"));
    if (!product || !product->active) throw HttpError(400, "有产品不存在或已停用，请刷新后重试");
    sv::Purchase purchase{row.opt_i64("price"), std::nullopt};
    if (auto batch = row.opt_str("batch_no")) purchase.batch_no = text::trim(*batch);
    // The given day is used, not today, so goods can be booked late. Trimming removes the space
    // left behind when there is no remark.
    sv::move_stock(s, row.i64("product_id"), qty, "inbound", std::nullopt, day, text::trim("入库 " + remark), nullptr,
                   purchase);
    // Adds quantities of different products, purely for the audit entry and the reply.
    total += qty;
  }
  const std::string n = std::to_string(rows.size());
  sv::audit(s, u.sub, "门店入库", "stock", std::nullopt, text::trim(n + " 项共 " + std::to_string(total) + " 件 " + remark));
  s.commit();
  return http::ok_message("已入库 " + n + " 项共 " + std::to_string(total) + " 件");
}

// What the reply needs after a void. reversed is the signed change made to the stock.
struct Voided {
  long long product_id = 0, reversed = 0;
};

// Voids one inbound or stocktaking line inside the caller's transaction.
Voided void_line(db::Session& s, long long id, const security::CurrentUser& u) {
  // The caller opens the session and commits, so the single and the batch void share these checks.
  // A refusal is thrown before the first write.
  auto q = s.prepare("SELECT product_id, direction, qty, ref_type, coalesce(void, 0) FROM stock_ledger WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "流水不存在");
  if (q.getColumn(4).getInt()) throw HttpError(400, "这条流水已经撤销过了");
  std::string ref_type = q.isColumnNull(3) ? "" : q.getColumn(3).getString();
  // Sales are refused here, and so are the "void" movements written below, which means an undo
  // cannot itself be undone through this path.
  if (ref_type != "adjust" && ref_type != "inbound")
    throw HttpError(400, "只有盘点和入库能在这里撤销；出库请红冲那张出库单");
  Voided v;
  v.product_id = q.getColumn(0).getInt64();
  long long qty = q.getColumn(2).getInt64();
  // Restores the sign the ledger splits into direction and quantity. An inbound 20 is 20 and
  // reverses as -20; a stocktaking shortage of 3 is -3 and reverses as 3.
  long long delta = q.getColumn(1).getString() == "in" ? qty : -qty;
  v.reversed = -delta;
  const std::string kind = ref_type == "inbound" ? "入库" : "盘点";
  // The opposite movement is dated today and refers to the voided line, so the original day keeps
  // its own entry.
  sv::move_stock(s, v.product_id, -delta, "void", id, sv::today(), "撤销" + kind + " #" + std::to_string(id));
  // Only stocktaking writes a loss record here, so inbound lines have none to void.
  if (ref_type == "adjust") sv::void_losses_of(s, "adjust", id, u.sub);
  sv::mark_void(s, "stock_ledger", id, u.sub);
  sv::audit(s, u.sub, "撤销" + kind, "stock_ledger", id,
            "产品 " + std::to_string(v.product_id) + " 冲回 " + text::signed_int(v.reversed));
  return v;
}

http::Reply void_one(http::Request& req) {
  auto u = security::require(req, "stock");
  security::require_role(u, {security::Role::Boss, security::Role::High}, "仅老板和高权重可撤销");
  long long id = req.path_int("lid");
  db::Session s = db::Session::writer();
  Voided v = void_line(s, id, u);
  // Read after the void and before the commit, so the figure in the reply already includes the
  // reversal.
  long long balance = sv::stock_balance(s, v.product_id);
  // The product may be gone; the reply then leaves out its name and unit instead of failing.
  auto product = sv::product_info(s, v.product_id);
  s.commit();
  return http::ok({{"balance", balance}},
                  "已撤销，" + (product ? product->name : "") + " 冲回 " + text::signed_int(v.reversed) +
                      (product ? product->unit : "") + "，现 " + std::to_string(balance));
}

http::Reply void_batch(http::Request& req) {
  auto u = security::require(req, "stock");
  security::require_role(u, {security::Role::Boss, security::Role::High}, "仅老板和高权重可撤销");
  // Each id goes through the same checks as a single void, and void_line signals a refused line by
  // throwing. Its result is dropped, as the batch reply gives counts and not balances.
  return http::batch_void(req, {"没有选中流水", 500, "一次最多撤 500 条", "已撤销 {done} 条", "，{failed} 条没撤（"},
                        [&u](db::Session& s, long long id) { void_line(s, id, u); });
}

}  // namespace

// The name lid in the path must match the one void_one reads.
void routes(http::Router& r) {
  r.get("/api/stock", current_stock);
  r.get("/api/stock/ledger", ledger);
  r.post("/api/stock/adjust", adjust);
  r.post("/api/stock/inbound", inbound);
  r.post("/api/stock/ledger/void-batch", void_batch);
  r.post("/api/stock/ledger/{lid}/void", void_one);
}

}  // namespace pellory::modules::stock
