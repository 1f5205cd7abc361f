// The material ledger: its list, hand-entered receipts and issues, stocktaking and line voids.
#include "core/http/batch.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "modules/material/internal.h"

namespace pellory::modules::material {

using http::HttpError;
using http::json;
using http::Type;
using security::CurrentUser;
using services::Material;

namespace {

// An optional text of the body; empty counts as not given.
std::optional<std::string> given(const http::Input& in, const std::string& name) {
  // Folding an empty string into nullopt lets a caller's value_or supply one default for both
  // cases: a receipt sent with a purpose of "" is booked as 进料 instead of passing the blank on.
  auto v = in.opt_str(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// What a void leaves for the reply text: qty is the voided line's own quantity, balance the stock
// after its reverse line, and receipt tells which way the original line went.
struct Voided {
  std::string name, unit;
  bool receipt = false;
  double qty = 0, balance = 0;
};

// Voids one hand-entered line: the checks, its reverse line, the void mark and the audit entry.
Voided void_txn_one(db::Session& s, long long tid, const CurrentUser& u) {
  // All checks come before the first write, and nothing here commits: void_txn commits once this
  // has returned, so a throw skips that commit.
  auto line = services::find_material_txn(s, tid);
  if (!line) throw HttpError(404, "这笔流水不存在");
  if (line->is_void) throw HttpError(400, "这笔流水已经撤销过了");
  // A null ref type is read as "", which passes the three checks below, so a line with no source
  // document can be voided by hand.
  const std::string ref = line->ref_type.value_or("");
  if (ref == "production") throw HttpError(400, "这是生产/出库自动扣的料，请到「生产」或「出库」页撤销对应单据");
  if (ref == "void") throw HttpError(400, "这是撤销时写下的冲销记录，不能再撤");
  // The opening batch owns its lines; voiding one alone would leave balances wrong once the batch is dropped.
  if (ref == "opening") throw HttpError(400, "这是期初建账的记录，请到「期初」页整批处理");
  Voided v;
  v.receipt = line->direction == "in";
  v.qty = line->qty;
  // The original line is kept: a reverse line is booked against it first, and only then is it
  // marked void, which is what the is_void check above finds on a second attempt.
  v.balance = services::reverse_material_txn(s, *line, services::today(), "撤销耗材流水 #" + std::to_string(tid));
  services::mark_void(s, "material_txn", tid, u.sub);
  // The material may no longer be found. The void still goes through, with "-" for the name and no
  // unit.
  auto m = services::find_material(s, line->material_id);
  v.name = m ? m->name : "-";
  v.unit = m ? m->unit : "";
  // The sign shows the effect of the void, not of the original line: voiding a receipt of 5 is
  // logged as -5, voiding an issue of 5 as +5.
  services::audit(s, u.sub, "撤销耗材流水", "material_txn", tid,
                  v.name + " " + (v.receipt ? "-" : "+") + text::qty(v.qty) + v.unit + "（原" +
                      (v.receipt ? "入库" : "领用") + "）");
  return v;
}

}  // namespace

http::Reply list_txn(http::Request& req) {
  security::require(req, "read");
  query::Page page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("material_id", Type::Int), http::optional("direction", Type::Str),
                                    http::optional("ref_type", Type::Str), http::optional("show_void", Type::Int, 0)});
  // Each CASE gives the quantity for its own direction and 0 for the other, so in and out can be
  // totalled side by side over the same rows: a receipt of 5 and an issue of 2 give 5 and 2.
  static const std::string in_qty = "CASE WHEN t.direction = 'in' THEN t.qty ELSE 0 END";
  static const std::string out_qty = "CASE WHEN t.direction = 'out' THEN t.qty ELSE 0 END";
  // A line without a price counts as 0 here. Without the coalesce its product would be null rather
  // than an amount.
  static const std::string price = " * coalesce(t.unit_price, 0)";
  // Built once, on the first call, and shared by later requests, so nothing in it may depend on a
  // request; the shape function captures nothing for the same reason. Filters of one request
  // belong in the Query below.
  static const query::RecordList list = {
      .day_column = "t.day",
      .keywords = {"t.remark", "t.purpose", "t.batch_no", "t.supplier", "m.name"},
      .sortable = {{"day", "t.day"}, {"qty", "t.qty"}},
      .default_sort = "t.day",
      .tiebreak = "t.id",
      .summary = {{"rows", "1"},
                  {"in_qty", in_qty},
                  {"out_qty", out_qty},
                  {"amount", "t.qty" + price},
                  {"in_amount", "(" + in_qty + ")" + price},
                  {"out_amount", "(" + out_qty + ")" + price}},
      .day_sums = {{"in_qty", in_qty},
                   {"out_qty", out_qty},
                   {"in_amount", "(" + in_qty + ")" + price},
                   {"out_amount", "(" + out_qty + ")" + price}},
      .columns = {{"id", "t.id"},
                  {"day", "t.day"},
                  {"material_id", "t.material_id"},
                  {"material_name", "CASE WHEN m.id IS NULL THEN '-' ELSE m.name END"},
                  {"unit", "coalesce(m.unit, '')"},
                  {"direction", "t.direction"},
                  {"qty", "t.qty"},
                  {"unit_price", "t.unit_price"},
                  {"amount", "NULL"},  // filled in below: cents rounded half to even
                  {"purpose", "t.purpose"},
                  {"ref_type", "t.ref_type"},
                  {"batch_no", "t.batch_no"},
                  {"supplier", "t.supplier"},
                  {"remark", "t.remark"},
                  {"void", "coalesce(t.void, 0)"},
                  {"void_by", "t.void_by"}},
      .shape =
          [](json& row) {
            // A null price gives an amount of 0. Ties go to the even cent: 2.5 at 3 cents is 7.5
            // and becomes 8, while 2.5 at 5 cents is 12.5 and becomes 12.
            double cents = row["unit_price"].is_number() ? row["unit_price"].get<double>() : 0.0;
            row["amount"] = numbers::round_half_even(row["qty"].get<double>() * cents);
          },
  };
  // The left join keeps lines whose material row is gone; they show "-" as the name and an empty
  // unit.
  query::Query q("material_txn t LEFT JOIN material m ON m.id = t.material_id");
  auto material_id = in.opt_i64("material_id");
  if (material_id) q.where("t.material_id = ?", {*material_id});
  // The column name is joined into the SQL text, so it must come from this fixed pair; the request
  // supplies only the bound value. An empty value means no filter.
  for (const char* column : {"direction", "ref_type"})
    if (std::string v = in.str(column); !v.empty()) q.where(std::string("t.") + column + " = ?", {v});
  if (in.i64("show_void") == 0) services::only_active(q, "t.");
  db::Session s = db::Session::reader();
  json answer = query::list_records(s, list, std::move(q), page);
  std::optional<Material> chosen;
  if (material_id) chosen = services::find_material(s, *material_id);
  // Quantities add up to something with a unit only when a single material is chosen, so the unit
  // and name stay empty otherwise. An unknown material id gets empty strings too, not a 404.
  answer["summary"]["unit"] = chosen ? chosen->unit : "";
  answer["summary"]["material_name"] = chosen ? chosen->name : "";
  return http::json_reply(std::move(answer));
}

// Books one receipt or issue. The balance check, the ledger line, the price update and the audit
// entry share one writer session and are committed together at the end.
http::Reply add_txn(http::Request& req) {
  auto u = security::require(req, "material");
  auto in = http::parse_body(
      req, {http::required("material_id", Type::Int), http::required("direction", Type::Str),
            http::required("qty", Type::RealQty), http::optional("unit_price", Type::Money, 0),
            http::optional("day", Type::Day), http::optional("supplier", Type::Str).up_to(60),
            http::optional("purpose", Type::Str).up_to(40), http::optional("batch_no", Type::Str).up_to(40),
            http::optional("remark", Type::Str).up_to(200)});
  const std::string direction = in.str("direction");
  const bool receipt = direction == "in";
  // Needed because receipt is simply false for every other text, which would then be treated as an
  // issue.
  if (direction != "in" && direction != "out") throw HttpError(400, "方向只能是 in 或 out");
  // Quantities are kept to 3 decimals: what rounds to nothing is no quantity.
  const double qty = numbers::round3(in.num("qty"));
  // Written as a negation so that a NaN, which fails every comparison, is refused as well.
  if (!(qty > 0)) throw HttpError(400, "数量必须大于 0");
  db::Session s = db::Session::writer();
  Material m = existing(s, in.i64("material_id"));
  double balance = services::material_balance(s, m.id);
  // Only issues are held to the stock. Taking exactly what is there is allowed: with 5 in stock, 5
  // passes and 5.001 is refused.
  if (!receipt && qty > balance)
    throw HttpError(400, m.name + " 库存不足（现存 " + text::qty(balance) + m.unit + "），请先做进料入库或盘点");
  long long price = in.i64("unit_price");
  // The price defaults to 0, so a price of 0 and no price look the same. An issue then takes the
  // material's current price; a receipt stays at 0.
  if (price == 0 && !receipt) price = services::material_price(s, m.id);
  // Called only for its check, as the result is dropped. The cast makes the product a
  // floating-point one, so it cannot overflow an integer before it is checked.
  http::checked_money(static_cast<long double>(qty) * price, {"body", "qty"});
  balance = services::material_move(s, m.id, qty, direction,
                                    {.day = given(in, "day"),
                                     .unit_price = price,
                                     .purpose = given(in, "purpose").value_or(receipt ? "进料" : "领用"),
                                     .batch_no = in.opt_str("batch_no"),
                                     .supplier = in.opt_str("supplier"),
                                     .ref_type = receipt ? "purchase" : "issue",
                                     .remark = in.opt_str("remark")});
  // A priced receipt sets the material's own price; a receipt without one leaves the earlier price
  // in place, where writing the 0 would wipe it.
  if (receipt && in.i64("unit_price") != 0) {
    auto q = s.prepare("UPDATE material SET unit_price = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(price));
    q.bind(2, static_cast<int64_t>(m.id));
    q.exec();
  }
  const std::string amount = text::qty(qty) + m.unit;
  services::audit(s, u.sub, receipt ? "耗材入库" : "耗材领用", "material_txn", m.id, m.name + " " + amount);
  s.commit();
  return http::ok({{"balance", balance}}, std::string(receipt ? "入库 " : "领用 ") + amount + "，" + m.name +
                                               " 现存 " + text::qty(balance) + m.unit);
}

http::Reply void_txn(http::Request& req) {
  auto u = security::require(req, "material");
  long long tid = req.path_int("tid");
  security::require_role(u, {security::Role::Boss}, "仅老板可撤销");
  db::Session s = db::Session::writer();
  Voided v = void_txn_one(s, tid, u);
  s.commit();
  return http::ok({{"balance", v.balance}}, "已撤销：" + v.name + " " + (v.receipt ? "退回" : "扣回") + " " +
                                                text::qty(v.qty) + v.unit + "，现存 " + text::qty(v.balance) + v.unit);
}

http::Reply void_txn_batch(http::Request& req) {
  auto u = security::require(req, "material");
  security::require_role(u, {security::Role::Boss}, "仅老板可撤销");
  static const services::BatchVoidTexts texts{"没有选中流水", 500, "一次最多撤 500 条", "已撤销 {done} 笔",
                                              "，{failed} 笔没撤（"};
  // Permission and role are checked once, before any id is handled. The Voided result is dropped,
  // since the batch reply is worded from the texts above.
  return http::batch_void(req, texts, [&](db::Session& s, long long id) { void_txn_one(s, id, u); });
}

http::Reply adjust(http::Request& req) {
  auto u = security::require(req, "material");
  security::require_role(u, {security::Role::Boss, security::Role::Warehouse}, "无权盘点");
  long long mid = req.path_int("mid");
  auto in = http::parse_body(req, {http::required("qty", Type::RealQty),
                                   http::optional("reason", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  const double counted = in.num("qty");
  // Zero is a valid count: it books out whatever stock is left.
  if (counted < 0) throw HttpError(400, "实盘数量不能为负");
  const double current = services::material_balance(s, mid);
  // Rounding to 3 decimals keeps floating-point residue from looking like a difference: counted 10
  // against 9.9999999 gives 0.
  const double diff = numbers::round3(counted - current) + 0.0;
  // Leaves before any write, so a count that matches adds neither a ledger line nor an audit
  // entry.
  if (diff == 0) return http::ok_message("账实相符，无需调整");
  // The sign of the difference becomes the direction and the quantity stays positive: 7 counted
  // against 10 on the books is an "out" of 3.
  double balance = services::material_move(s, mid, diff > 0 ? diff : -diff, diff > 0 ? "in" : "out",
                                           {.day = services::today(),
                                            .unit_price = services::material_price(s, mid),
                                            .purpose = "盘点",
                                            .ref_type = "adjust",
                                            .remark = given(in, "reason").value_or("盘点调整")});
  services::audit(s, u.sub, "耗材盘点", "material", mid, text::qty(current) + " → " + text::qty(counted));
  s.commit();
  return http::ok_message("已调整 " + std::string(diff > 0 ? "+" : "") + text::qty(diff) + m.unit + "，现库存 " +
                          text::qty(balance) + m.unit);
}

}  // namespace pellory::modules::material
