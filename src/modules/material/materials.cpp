// The material list: create, edit, disable, enable and delete.
#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/names.h"
#include "core/numbers.h"
#include "core/security.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "modules/material/internal.h"

namespace pellory::modules::material {

using http::HttpError;
using http::json;
using http::Type;
using services::Material;

namespace {

// A request value into a statement: text, whole number, real or null.
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The writable columns of a material, as the request body carries them.
const std::vector<http::Field>& material_fields() {
  // Shared by create and update, so a change here alters both. Since name is required, an update
  // must send it too, even when it changes something else. The field names double as column names
  // in the UPDATE text.
  static const std::vector<http::Field> fields = {
      http::required("name", Type::Str).up_to(60),
      http::optional("code", Type::Str).up_to(30),
      http::optional("category", Type::Str, "包装物").up_to(30),
      http::optional("unit", Type::Str, "个").up_to(10),
      http::optional("spec", Type::Str).up_to(30),
      http::optional("supplier", Type::Str).up_to(60),
      http::optional("safety_stock", Type::RealQty, 0),
      http::optional("unit_price", Type::Money, 0),
      http::optional("is_returnable", Type::Int, 0),
      http::optional("container", Type::Str).up_to(30),
  };
  return fields;
}

}  // namespace

http::Reply list_materials(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("active_only", Type::Int, 1)});
  db::Session s = db::Session::reader();
  // The ids are collected first and the scope closes the statement, so the lookups in the loop
  // below do not run while it is still being stepped.
  std::vector<long long> ids;
  {
    // Any nonzero active_only, including the default of 1, hides disabled materials. When they are
    // shown, the descending order puts them after the active ones.
    auto q = s.prepare(std::string("SELECT id FROM material") + (in.i64("active_only") ? " WHERE active = 1" : "") +
                       " ORDER BY active DESC, category, id");
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  }
  json out = json::array();
  for (long long id : ids) {
    Material m = *services::find_material(s, id);
    double balance = services::material_balance(s, id);
    long long price = services::material_price(s, id);
    long long txns = count_of(s, "SELECT count(*) FROM material_txn WHERE material_id = ?", id);
    // A missing safety stock counts as 0, and 0 switches the low mark off. With a safety stock of
    // 10, a balance of 10 is already low and 11 is not; a disabled material is not marked low.
    double safety = m.safety_stock.value_or(0);
    // deletable looks at ledger lines alone. delete_material also asks that the material be
    // disabled and have no loss records, so a 1 here does not promise that the delete succeeds.
    out.push_back({{"id", m.id},
                   {"code", m.code},
                   {"name", m.name},
                   {"category", m.category},
                   {"unit", m.unit},
                   {"spec", opt_json(m.spec)},
                   {"supplier", opt_json(m.supplier)},
                   {"safety_stock", m.safety_stock ? json(*m.safety_stock) : json(nullptr)},
                   {"is_returnable", m.is_returnable},
                   {"container", opt_json(m.container)},
                   {"unit_price", price},
                   {"balance", balance},
                   {"active", m.active ? json(*m.active) : json(nullptr)},
                   {"value", numbers::round_half_even(balance * static_cast<double>(price))},
                   {"low", m.is_active() && safety != 0 && balance <= safety ? 1 : 0},
                   {"txn_count", txns},
                   {"deletable", txns == 0 ? 1 : 0}});
  }
  return http::ok(out);
}

http::Reply create_material(http::Request& req) {
  auto u = security::require(req, "master");
  security::require_role(u, {security::Role::Boss, security::Role::Warehouse}, "无权维护耗材");
  auto in = http::parse_body(req, material_fields());
  // The checked name, not the raw one, goes into both the row and the audit entry.
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  // A code of blanks is no code: the material is numbered like one sent without any.
  std::string code = text::trim(in.str("code"));
  if (code.empty()) {
    code = services::next_code(s, "material", "M");
  } else {
    // Compares the trimmed code, the same text that is stored. Disabled materials count too, so
    // their codes stay taken.
    auto q = s.prepare("SELECT 1 FROM material WHERE code = ?");
    q.bind(1, code);
    if (q.executeStep()) throw HttpError(400, "耗材编码已存在");
  }
  auto q = s.prepare(
      "INSERT INTO material (code, name, category, unit, spec, supplier, safety_stock, unit_price, is_returnable, "
      "container, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
  q.bind(1, code);
  q.bind(2, name);
  // Parameters 3 to 10 follow the order of this member list, which must match the column list of
  // the INSERT. code and name are bound apart because they were cleaned up first.
  int i = 3;
  for (const char* member : {"category", "unit", "spec", "supplier", "safety_stock", "unit_price", "is_returnable",
                             "container"})
    db::bind_json(q, i++, in.raw(member));
  q.exec();
  // Read right after the insert, before the audit call can write a row of its own and change the
  // last id.
  long long id = s.last_id();
  services::audit(s, u.sub, "新增耗材", "material", std::nullopt, name);
  s.commit();
  return http::ok({{"id", id}}, "耗材已添加");
}

// Writes only the fields the body carries, so a field left out keeps its stored value instead of
// falling back to the default that create uses.
http::Reply update_material(http::Request& req) {
  auto u = security::require(req, "master");
  security::require_role(u, {security::Role::Boss, security::Role::Warehouse}, "无权维护耗材");
  long long mid = req.path_int("mid");
  auto in = http::parse_body(req, material_fields());
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  // Called only for its 404: an UPDATE that matches no row would otherwise end in a success
  // message.
  existing(s, mid);
  std::string sets;
  std::vector<std::string> sent;
  for (const auto& f : material_fields()) {
    // The code is skipped even when sent, so it cannot be changed after creation.
    if (f.name == "code" || !in.sent(f.name)) continue;
    sets += (sets.empty() ? "" : ", ") + f.name + " = ?";
    sent.push_back(f.name);
  }
  // The required name keeps the SET list from being empty. A body with name and unit gives "name =
  // ?, unit = ?", with the id as the third parameter.
  auto q = s.prepare("UPDATE material SET " + sets + " WHERE id = ?");
  int i = 1;
  // Walks the names in the order they were added to the SET list, so each value meets its own
  // placeholder. The name is bound in its checked form.
  for (const auto& member : sent) db::bind_json(q, i++, member == "name" ? json(name) : in.raw(member));
  // The loop has left i one past the last field, which is the placeholder of the WHERE clause.
  q.bind(i, static_cast<int64_t>(mid));
  q.exec();
  services::audit(s, u.sub, "修改耗材", "material", mid, name);
  s.commit();
  return http::ok_message("已保存");
}

// Removes a material for good, and only once it is disabled and neither a ledger line nor a loss
// record names it. Its consumption rules go with it.
http::Reply delete_material(http::Request& req) {
  auto u = security::require(req, "master");
  long long mid = req.path_int("mid");
  security::require_role(u, {security::Role::Boss}, "仅老板可删除耗材");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  if (m.is_active()) throw HttpError(400, "请先「停用」该耗材，停用后才可删除");
  long long n = count_of(s, "SELECT count(*) FROM material_txn WHERE material_id = ?", mid);
  if (n > 0)
    throw HttpError(400, "「" + m.name + "」还有 " + std::to_string(n) +
                             " 笔流水，删除会弄丢进销存成本，无法删除。保留为「停用」即可：开单选不到、生产不再扣，"
                             "流水和库存金额都还在。");
  // Losses entered by hand name a material without booking a ledger line; they must keep their material.
  if (long long losses = count_of(s, "SELECT count(*) FROM loss WHERE material_id = ?", mid); losses > 0)
    throw HttpError(400, "「" + m.name + "」还有 " + std::to_string(losses) +
                             " 条损耗记录，删除会弄丢损耗明细，无法删除。保留为「停用」即可。");
  // Counted before the delete, as the audit entry and the reply both report the number and it
  // would be 0 afterwards.
  long long k = count_of(s, "SELECT count(*) FROM material_rule WHERE material_id = ?", mid);
  // The rules go before the material they point to, so no rule is left naming a deleted row.
  exec_with_id(s, "DELETE FROM material_rule WHERE material_id = ?", mid);
  services::audit(s, u.sub, "删除耗材", "material", mid,
                  m.name + "（无流水，连 " + std::to_string(k) + " 条单耗一起删除）");
  exec_with_id(s, "DELETE FROM material WHERE id = ?", mid);
  s.commit();
  std::string message = "已彻底删除「" + m.name + "」";
  if (k > 0) message += "，同时清掉 " + std::to_string(k) + " 条单耗";
  return http::ok_message(message + "。");
}

http::Reply disable_material(http::Request& req) {
  auto u = security::require(req, "master");
  long long mid = req.path_int("mid");
  security::require_role(u, {security::Role::Boss}, "仅老板可停用");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  // Nothing is written or audited in this case.
  if (!m.is_active()) return http::ok_message(m.name + " 本来就是停用状态");
  // Must run before the updates below: it counts active rules, and they switch those off.
  long long r = count_of(s, "SELECT count(*) FROM material_rule WHERE material_id = ? AND active = 1", mid);
  exec_with_id(s, "UPDATE material SET active = 0 WHERE id = ?", mid);
  exec_with_id(s, "UPDATE material_rule SET active = 0 WHERE material_id = ? AND active = 1", mid);
  services::audit(s, u.sub, "停用耗材", "material", mid, m.name + "，同时停用 " + std::to_string(r) + " 条单耗");
  // Remaining stock does not stop the disabling; it is only read for the reply, which says it
  // still counts in the stock value.
  double balance = services::material_balance(s, mid);
  s.commit();
  std::string message = "已停用 " + m.name + "，生产不再自动扣它。";
  if (r > 0) message += "关联的 " + std::to_string(r) + " 条单耗已一并停用。";
  if (balance != 0) message += "库里还有 " + text::qty(balance) + m.unit + "，仍算在库存金额里。";
  message += "历史流水全部保留，随时可重新启用。";
  return http::ok({{"balance", balance}, {"rules", r}}, message);
}

http::Reply enable_material(http::Request& req) {
  auto u = security::require(req, "master");
  long long mid = req.path_int("mid");
  security::require_role(u, {security::Role::Boss}, "仅老板可启用");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  exec_with_id(s, "UPDATE material SET active = 1 WHERE id = ?", mid);
  // Switches on every rule of the material without looking at its state. This undoes what
  // disable_material did to the rules, which it switches off rather than deletes.
  exec_with_id(s, "UPDATE material_rule SET active = 1 WHERE material_id = ?", mid);
  services::audit(s, u.sub, "启用耗材", "material", mid, m.name);
  s.commit();
  return http::ok_message("已启用 " + m.name + "，单耗规则也一起恢复了");
}

}  // namespace pellory::modules::material
