// Consumption rules: how much of each material a product uses per unit made.
#include <set>

#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/time_util.h"
#include "modules/material/internal.h"

namespace pellory::modules::material {

using http::HttpError;
using http::json;
using http::Type;

namespace {

// One requested rule, held as plain values so that save_rules can check all rows before it writes
// any.
struct RuleRow {
  long long material_id = 0;
  double per_qty = 1;
  std::string trigger;
};

// The rows of a rule set, as their list field checked them.
std::vector<RuleRow> rule_rows(const http::Input& in) {
  std::vector<RuleRow> rows;
  // The fallbacks repeat the defaults in the field list of save_rules; keep the two in step.
  for (const auto& row : in.list("rows"))
    rows.push_back({row.i64("material_id"), row.opt_num("per_qty").value_or(1),
                    row.opt_str("trigger").value_or(services::kTriggerProduction)});
  return rows;
}

}  // namespace

http::Reply list_rules(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("product_id", Type::Int)});
  db::Session s = db::Session::reader();
  auto product = in.opt_i64("product_id");
  // Rules that were switched off along with their material are left out. The left joins keep a
  // rule whose product or material is gone, and the second placeholder text is added only when a
  // product is given, which is why the bind below is conditional too.
  auto q = s.prepare(
      "SELECT r.id, r.product_id, p.id, p.name, r.material_id, m.id, m.name, m.unit, r.per_qty, r.\"trigger\", "
      "m.is_returnable FROM material_rule r LEFT JOIN product p ON p.id = r.product_id "
      "LEFT JOIN material m ON m.id = r.material_id WHERE r.active = 1" +
      std::string(product ? " AND r.product_id = ?" : "") + " ORDER BY r.product_id, r.id");
  if (product) q.bind(1, static_cast<int64_t>(*product));
  json out = json::array();
  while (q.executeStep()) {
    // These are the ids from the joined tables, not those stored in the rule: a null here means
    // the join found nothing, and the name is then shown as "-".
    bool has_product = !q.isColumnNull(2), has_material = !q.isColumnNull(5);
    std::string trigger = q.getColumn(9).getString();
    // When there is no wording for a trigger, the stored value itself is shown.
    std::string shown = services::trigger_text(trigger);
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"product_id", q.getColumn(1).getInt64()},
                   {"product_name", has_product ? q.getColumn(3).getString() : "-"},
                   {"material_id", q.getColumn(4).getInt64()},
                   {"material_name", has_material ? q.getColumn(6).getString() : "-"},
                   {"unit", has_material ? q.getColumn(7).getString() : ""},
                   {"per_qty", q.getColumn(8).getDouble()},
                   {"trigger", trigger},
                   {"trigger_text", shown.empty() ? trigger : shown},
                   {"is_returnable", has_material && !q.isColumnNull(10) ? q.getColumn(10).getInt64() : 0}});
  }
  return http::ok(out);
}

// Replaces the whole rule set of a product rather than merging into it: if it has three rules and
// two are sent, two remain.
http::Reply save_rules(http::Request& req) {
  auto u = security::require(req, "master");
  auto in = http::parse_body(
      req, {http::required("product_id", Type::Int),
            http::object_list("rows", {http::required("material_id", Type::Int),
                                       http::optional("per_qty", Type::RealQty, 1),
                                       http::optional("trigger", Type::Str, services::kTriggerProduction)})});
  auto rows = rule_rows(in);
  long long pid = in.i64("product_id");
  db::Session s = db::Session::writer();
  if (count_of(s, "SELECT count(*) FROM product WHERE id = ?", pid) == 0) throw HttpError(404, "产品不存在");
  std::set<long long> seen;
  for (const auto& row : rows) {
    // insert reports false for a material already met in this request. Checking the request alone
    // is enough, since the product's older rules are deleted below.
    if (!seen.insert(row.material_id).second) throw HttpError(400, "同一种耗材只能配一条单耗");
    // The trigger can be sent, but only the production one is accepted.
    if (row.trigger != services::kTriggerProduction) throw HttpError(400, "单耗只能设为「随生产自动扣」");
    if (!(row.per_qty > 0)) throw HttpError(400, "单耗必须大于 0");
    auto m = services::find_material(s, row.material_id);
    if (!m) throw HttpError(404, "耗材 " + std::to_string(row.material_id) + " 不存在");
    if (!m->is_active()) throw HttpError(400, m->name + " 已停用，先启用再配单耗");
    // Returnable containers are kept out of rules; their use is entered by hand as an issue.
    if (m->is_returnable)
      throw HttpError(400, "「" + m->name +
                               "」是循环桶，不是耗材，不能配单耗。新桶用多少只在「耗材 › 领用」里登记，用途选「出新」。");
  }
  // Runs only after every row has passed, so a refused row leaves the old rules alone. It also
  // removes the product's switched-off rules, so enabling their material later does not bring
  // those back.
  exec_with_id(s, "DELETE FROM material_rule WHERE product_id = ?", pid);
  auto insert = s.prepare(
      "INSERT INTO material_rule (product_id, material_id, per_qty, \"trigger\", active, created_at) "
      "VALUES (?, ?, ?, ?, 1, ?)");
  for (const auto& row : rows) {
    insert.bind(1, static_cast<int64_t>(pid));
    insert.bind(2, static_cast<int64_t>(row.material_id));
    insert.bind(3, row.per_qty);
    insert.bind(4, row.trigger);
    insert.bind(5, time_util::stored_now());
    insert.exec();
    // Makes the statement ready for the next row's values.
    insert.reset();
  }
  const std::string n = std::to_string(rows.size());
  services::audit(s, u.sub, "配置单耗", "material_rule", pid, "产品 " + std::to_string(pid) + "，" + n + " 条");
  s.commit();
  return http::ok_message("已保存 " + n + " 条单耗");
}

http::Reply delete_rule(http::Request& req) {
  security::require(req, "master");
  long long rid = req.path_int("rid");
  db::Session s = db::Session::writer();
  // Deleting an id that does not exist is no error in SQL, so the count is what turns it into a
  // 404.
  if (count_of(s, "SELECT count(*) FROM material_rule WHERE id = ?", rid) == 0) throw HttpError(404, "规则不存在");
  exec_with_id(s, "DELETE FROM material_rule WHERE id = ?", rid);
  s.commit();
  return http::ok_message("已删除");
}

}  // namespace pellory::modules::material
