// The loss register: the list, hand-entered losses and their voids.
#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/catalog.h"
#include "core/services/losses.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "modules/production/internal.h"

namespace pellory::modules::production {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// Used for the audit entries of both registering and voiding a loss, so the two read alike. An
// empty reason would leave a space at the end, which trim removes.
std::string loss_detail(const std::string& ltype, double qty, const std::string& reason) {
  return text::trim(ltype + " " + text::real(qty) + " " + reason);
}

}  // namespace

http::Reply list_losses(http::Request& req) {
  security::require(req, "loss");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("ltype", Type::Str), http::optional("show_void", Type::Int, 0)});
  // Can be static because its callback captures nothing, so one list serves all requests. The
  // filters that differ per request go into the query below instead.
  static const query::RecordList list = {
      .day_column = "l.day",
      .keywords = {"l.ltype", "l.reason", "l.responsible", "l.batch_no", "p.name", "m.name"},
      .sortable = {{"day", "l.day"}, {"ltype", "l.ltype"}},
      .default_sort = "l.day",
      .tiebreak = "l.id",
      .summary = {{"rows", "1"}},
      .columns = {{"id", "l.id"},
                  {"day", "l.day"},
                  {"type", "l.ltype"},
                  {"target", "coalesce(p.name, m.name, '-')"},
                  {"unit",
                   "CASE WHEN l.ltype = '回收损坏' THEN '只' WHEN l.product_id IS NOT NULL THEN "
                   "coalesce(nullif(p.unit, ''), '件') WHEN l.material_id IS NOT NULL THEN "
                   "coalesce(nullif(m.unit, ''), '个') ELSE '—' END"},
                  {"container", "l.container"},
                  {"qty", "coalesce(l.qty, 0.0)"},
                  {"reason", "l.reason"},
                  {"responsible", "l.responsible"},
                  {"batch_no", "l.batch_no"},
                  {"ref_type", "l.ref_type"},
                  {"void", "coalesce(l.void, 0)"},
                  {"void_at", "substr(l.void_at, 1, 16)"},
                  {"void_by", "l.void_by"}},
      // Losses come in different units, so the summary groups them instead of adding them up.
      .computed = [](db::Session& s, const query::Query& q, json& summary,
                     json&) { summary["groups"] = sv::loss_groups(s, q).first; },
  };
  // A loss may name a product, a material or both, so both joins are LEFT JOINs; inner joins would
  // drop losses that name only one. The target column takes the product's name first, then the
  // material's, then "-".
  query::Query q("loss l LEFT JOIN product p ON p.id = l.product_id LEFT JOIN material m ON m.id = l.material_id");
  if (auto t = in.opt_str("ltype"); t && !t->empty()) q.where("l.ltype = ?", {*t});
  // By default voided losses are hidden. Any non-zero show_void lifts the filter and lists them
  // together with the valid ones, not on their own.
  if (!in.i64("show_void")) q.where("coalesce(l.void, 0) = 0");
  db::Session s = db::Session::reader();
  return http::json_reply(query::list_records(s, list, std::move(q), page));
}

// Input that can be judged by itself is refused before the writer session is opened; only the
// checks that need the database run inside it.
http::Reply create_loss(http::Request& req) {
  auto u = security::require(req, "loss");
  auto in = http::parse_body(req, {http::optional("day", Type::Day),
                                   http::optional("ltype", Type::Str, "生产损耗").up_to(30),
                                   http::optional("product_id", Type::Int), http::optional("material_id", Type::Int),
                                   http::optional("container", Type::Str).up_to(30),
                                   http::required("qty", Type::RealQty), http::optional("reason", Type::Str).up_to(200),
                                   http::optional("responsible", Type::Str).up_to(40),
                                   http::optional("batch_no", Type::Str).up_to(40)});
  double qty = in.num("qty");
  if (qty <= 0) throw HttpError(400, "损耗数量必须大于 0");
  // One of the two ids is enough. If both are sent, both are looked up below and both are stored
  // on the entry.
  if (in.is_null("product_id") && in.is_null("material_id")) throw HttpError(400, "必须选择产品或者物料");
  db::Session s = db::Session::writer();
  // Each lookup runs only for an id that was given, and an unknown id ends the request with 404
  // before anything is written.
  if (!in.is_null("product_id") && !sv::product_info(s, in.i64("product_id"))) throw HttpError(404, "产品不存在");
  if (!in.is_null("material_id") && !sv::find_material(s, in.i64("material_id"))) throw HttpError(404, "物料不存在");
  // The entry is filled without any reference to a document. That matters later, because void_loss
  // accepts only losses whose ref_type is null or empty.
  sv::LossEntry e;
  e.day = in.opt_str("day").value_or(sv::today());
  // Repeats the default of the field list for the case where opt_str has no value, so the two
  // texts have to stay the same. The day falls back to today in the same way.
  e.ltype = in.opt_str("ltype").value_or("生产损耗");
  e.product_id = in.opt_i64("product_id");
  e.material_id = in.opt_i64("material_id");
  e.container = in.opt_str("container");
  e.qty = qty;
  e.reason = in.opt_str("reason");
  e.responsible = in.opt_str("responsible");
  e.batch_no = in.opt_str("batch_no");
  sv::write_loss(s, e);
  // The audit entry carries no record id, only the text of the loss, unlike the one void_loss
  // writes. It is written before the commit, on the same session as the loss.
  sv::audit(s, u.sub, "损耗登记", "loss", std::nullopt, loss_detail(e.ltype, qty, e.reason.value_or("")));
  s.commit();
  return http::ok_message("损耗已登记");
}

http::Reply void_loss(http::Request& req) {
  auto u = security::require(req, "loss");
  long long id = req.path_int("lid");
  db::Session s = db::Session::writer();
  auto q = s.prepare(
      "SELECT coalesce(ltype, ''), coalesce(qty, 0), coalesce(reason, ''), ref_type, coalesce(void, 0) FROM loss "
      "WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  // A missing loss and one already voided get the same answer. The row check must come first,
  // since there are no columns to read without a row.
  if (!q.executeStep() || q.getColumn(4).getInt()) throw HttpError(404, "损耗记录不存在或已撤销");
  // Comes after the lookup, so an account without the role still gets 404 for a loss that does not
  // exist. Registering a loss asks only for the "loss" permission; voiding one asks for the role
  // as well.
  security::require_role(u, {security::Role::Boss, security::Role::High}, "撤销损耗要老板或高权重账号");
  // A loss with a ref_type belongs to a document and is undone by voiding that document, as
  // void_order does through void_losses_of. Voiding it here would leave the document standing
  // without its loss.
  if (!q.isColumnNull(3) && !q.getColumn(3).getString().empty())
    throw HttpError(400, "这条损耗是随单据自动记的，请去撤销对应的出库 / 回收 / 盘点单");
  std::string detail = loss_detail(q.getColumn(0).getString(), q.getColumn(1).getDouble(), q.getColumn(2).getString());
  sv::mark_void(s, "loss", id, u.sub);
  sv::audit(s, u.sub, "撤销损耗", "loss", id, detail);
  s.commit();
  return http::ok_message("损耗已撤销");
}

}  // namespace pellory::modules::production
