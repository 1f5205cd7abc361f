#include "modules/material/material.h"

#include <set>

#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/query.h"
#include "core/security.h"
#include "core/services/materials.h"
#include "core/services/numbering.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::modules::material {

using http::HttpError;
using http::json;
using http::Type;
using security::CurrentUser;
using services::Material;

std::vector<db::Table> tables() { return services::material_tables(); }

void seed_rules(db::Session& s) {
  if (!db::empty(s, "material_rule")) return;
  struct Rule {
    const char *product, *material;
    double per_qty;
  };
  const Rule rules[] = {
      {"P0001", "M0002", 1}, {"P0002", "M0002", 1}, {"P0003", "M0002", 1},
      {"P0003", "M0007", 1}, {"P0004", "M0002", 1}, {"P0004", "M0007", 1},
      {"P0005", "M0005", 1}, {"P0005", "M0006", 0.04}, {"P0006", "M0006", 0.04},
  };
  auto insert = s.prepare(
      "INSERT INTO material_rule (product_id, material_id, per_qty, \"trigger\", active, created_at) "
      "SELECT p.id, m.id, ?, 'production', 1, ? FROM product p, material m WHERE p.code = ? AND m.code = ?");
  for (const auto& r : rules) {
    insert.bind(1, r.per_qty);
    insert.bind(2, time_util::stored_now());
    insert.bind(3, r.product);
    insert.bind(4, r.material);
    insert.exec();
    insert.reset();
  }
}

namespace {

// A request value into a statement: text, whole number, real or null.
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

Material existing(db::Session& s, long long mid) {
  auto m = services::find_material(s, mid);
  if (!m) throw HttpError(404, "耗材不存在");
  return *m;
}

void boss_only(const CurrentUser& u, const char* message) {
  if (u.role != "boss") throw HttpError(403, message);
}

void boss_or_warehouse(const CurrentUser& u, const char* message) {
  if (u.role != "boss" && u.role != "warehouse") throw HttpError(403, message);
}

long long count_of(db::Session& s, const std::string& sql, long long id) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(id));
  q.executeStep();
  return q.getColumn(0).getInt64();
}

void exec_with_id(db::Session& s, const std::string& sql, long long id) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(id));
  q.exec();
}

// ---- materials ----

// The writable columns of a material, as the request body carries them.
const std::vector<http::Field>& material_fields() {
  static const std::vector<http::Field> fields = {
      http::required("name", Type::Str),          http::optional("code", Type::Str),
      http::optional("category", Type::Str, "包装物"), http::optional("unit", Type::Str, "个"),
      http::optional("spec", Type::Str),          http::optional("supplier", Type::Str),
      http::optional("safety_stock", Type::Num, 0), http::optional("unit_price", Type::Int, 0),
      http::optional("is_returnable", Type::Int, 0), http::optional("container", Type::Str),
  };
  return fields;
}

http::Reply list_materials(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("active_only", Type::Int, 1)});
  db::Session s = db::Session::reader();
  std::vector<long long> ids;
  {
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
    double safety = m.safety_stock.value_or(0);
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
  auto in = http::parse_body(req, material_fields());
  boss_or_warehouse(u, "无权维护耗材");
  db::Session s = db::Session::writer();
  std::string code = in.str("code");
  if (code.empty()) {
    code = services::next_code(s, "material", "M");
  } else {
    auto q = s.prepare("SELECT 1 FROM material WHERE code = ?");
    q.bind(1, code);
    if (q.executeStep()) throw HttpError(400, "耗材编码已存在");
  }
  auto q = s.prepare(
      "INSERT INTO material (code, name, category, unit, spec, supplier, safety_stock, unit_price, is_returnable, "
      "container, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
  q.bind(1, code);
  int i = 2;
  for (const char* name : {"name", "category", "unit", "spec", "supplier", "safety_stock", "unit_price",
                           "is_returnable", "container"})
    db::bind_json(q, i++, in.raw(name));
  q.exec();
  long long id = s.last_id();
  services::audit(s, u.sub, "新增耗材", "material", std::nullopt, in.str("name"));
  s.commit();
  return http::ok({{"id", id}}, "耗材已添加");
}

http::Reply update_material(http::Request& req) {
  auto u = security::require(req, "master");
  long long mid = req.path_int("mid");
  auto in = http::parse_body(req, material_fields());
  boss_or_warehouse(u, "无权维护耗材");
  db::Session s = db::Session::writer();
  existing(s, mid);
  std::string sets;
  std::vector<std::string> sent;
  for (const auto& f : material_fields()) {
    if (f.name == "code" || !in.sent(f.name)) continue;
    sets += (sets.empty() ? "" : ", ") + f.name + " = ?";
    sent.push_back(f.name);
  }
  auto q = s.prepare("UPDATE material SET " + sets + " WHERE id = ?");
  int i = 1;
  for (const auto& name : sent) db::bind_json(q, i++, in.raw(name));
  q.bind(i, static_cast<int64_t>(mid));
  q.exec();
  services::audit(s, u.sub, "修改耗材", "material", mid, in.str("name"));
  s.commit();
  return http::ok_message("已保存");
}

http::Reply delete_material(http::Request& req) {
  auto u = security::require(req, "master");
  long long mid = req.path_int("mid");
  boss_only(u, "仅老板可删除耗材");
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
  long long k = count_of(s, "SELECT count(*) FROM material_rule WHERE material_id = ?", mid);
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
  boss_only(u, "仅老板可停用");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  if (!m.is_active()) return http::ok_message(m.name + " 本来就是停用状态");
  long long r = count_of(s, "SELECT count(*) FROM material_rule WHERE material_id = ? AND active = 1", mid);
  exec_with_id(s, "UPDATE material SET active = 0 WHERE id = ?", mid);
  exec_with_id(s, "UPDATE material_rule SET active = 0 WHERE material_id = ? AND active = 1", mid);
  services::audit(s, u.sub, "停用耗材", "material", mid, m.name + "，同时停用 " + std::to_string(r) + " 条单耗");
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
  boss_only(u, "仅老板可启用");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  exec_with_id(s, "UPDATE material SET active = 1 WHERE id = ?", mid);
  exec_with_id(s, "UPDATE material_rule SET active = 1 WHERE material_id = ?", mid);
  services::audit(s, u.sub, "启用耗材", "material", mid, m.name);
  s.commit();
  return http::ok_message("已启用 " + m.name + "，单耗规则也一起恢复了");
}

// ---- consumption rules ----

http::Reply list_rules(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("product_id", Type::Int)});
  db::Session s = db::Session::reader();
  auto product = in.opt_i64("product_id");
  auto q = s.prepare(
      "SELECT r.id, r.product_id, p.id, p.name, r.material_id, m.id, m.name, m.unit, r.per_qty, r.\"trigger\", "
      "m.is_returnable FROM material_rule r LEFT JOIN product p ON p.id = r.product_id "
      "LEFT JOIN material m ON m.id = r.material_id WHERE r.active = 1" +
      std::string(product ? " AND r.product_id = ?" : "") + " ORDER BY r.product_id, r.id");
  if (product) q.bind(1, static_cast<int64_t>(*product));
  json out = json::array();
  while (q.executeStep()) {
    bool has_product = !q.isColumnNull(2), has_material = !q.isColumnNull(5);
    std::string trigger = q.getColumn(9).getString();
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

struct RuleRow {
  long long material_id = 0;
  double per_qty = 1;
  std::string trigger;
};

// The rows of a rule set, each checked for its types; problems are reported at body.rows.<i>.<field>.
std::vector<RuleRow> rule_rows(const json& raw) {
  if (!raw.is_array()) throw http::ValidationError({"body", "rows"}, "必须是列表");
  const std::vector<http::Field> fields = {http::required("material_id", Type::Int),
                                           http::optional("per_qty", Type::Num, 1),
                                           http::optional("trigger", Type::Str, services::kTriggerProduction)};
  std::vector<RuleRow> rows;
  std::vector<http::Problem> problems;
  for (size_t i = 0; i < raw.size(); ++i) {
    try {
      auto row = http::validate(raw[i], fields, "body");
      rows.push_back({row.i64("material_id"), row.opt_num("per_qty").value_or(1),
                      row.opt_str("trigger").value_or(services::kTriggerProduction)});
    } catch (const http::ValidationError& e) {
      for (auto p : e.problems) {
        p.loc.insert(p.loc.begin() + 1, {"rows", std::to_string(i)});
        problems.push_back(std::move(p));
      }
    }
  }
  if (!problems.empty()) throw http::ValidationError(std::move(problems));
  return rows;
}

http::Reply save_rules(http::Request& req) {
  auto u = security::require(req, "master");
  auto in = http::parse_body(req, {http::required("product_id", Type::Int), http::required("rows", Type::Any)});
  auto rows = rule_rows(in.raw("rows"));
  long long pid = in.i64("product_id");
  db::Session s = db::Session::writer();
  if (count_of(s, "SELECT count(*) FROM product WHERE id = ?", pid) == 0) throw HttpError(404, "产品不存在");
  std::set<long long> seen;
  for (const auto& row : rows) {
    if (!seen.insert(row.material_id).second) throw HttpError(400, "同一种耗材只能配一条单耗");
    if (row.trigger != services::kTriggerProduction) throw HttpError(400, "单耗只能设为「随生产自动扣」");
    if (!(row.per_qty > 0)) throw HttpError(400, "单耗必须大于 0");
    auto m = services::find_material(s, row.material_id);
    if (!m) throw HttpError(404, "耗材 " + std::to_string(row.material_id) + " 不存在");
    if (!m->is_active()) throw HttpError(400, m->name + " 已停用，先启用再配单耗");
    if (m->is_returnable)
      throw HttpError(400, "「" + m->name +
                               "」是循环桶，不是耗材，不能配单耗。新桶用多少只在「耗材 › 领用」里登记，用途选「出新」。");
  }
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
  if (count_of(s, "SELECT count(*) FROM material_rule WHERE id = ?", rid) == 0) throw HttpError(404, "规则不存在");
  exec_with_id(s, "DELETE FROM material_rule WHERE id = ?", rid);
  s.commit();
  return http::ok_message("已删除");
}

// ---- ledger lines ----

http::Reply list_txn(http::Request& req) {
  security::require(req, "read");
  query::Page page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("material_id", Type::Int), http::optional("direction", Type::Str),
                                    http::optional("ref_type", Type::Str), http::optional("show_void", Type::Int, 0)});
  db::Session s = db::Session::reader();
  query::Query q("material_txn t LEFT JOIN material m ON m.id = t.material_id");
  auto material_id = in.opt_i64("material_id");
  if (material_id) q.where("t.material_id = ?", {*material_id});
  for (const char* column : {"direction", "ref_type"})
    if (std::string v = in.str(column); !v.empty()) q.where(std::string("t.") + column + " = ?", {v});
  if (in.i64("show_void") == 0) services::only_active(q, "t.");
  query::in_range(q, "t.day", page);
  query::keyword(q, {"t.remark", "t.purpose", "t.batch_no", "t.supplier", "m.name"}, page);

  const std::string in_qty = "CASE WHEN t.direction = 'in' THEN t.qty ELSE 0 END";
  const std::string out_qty = "CASE WHEN t.direction = 'out' THEN t.qty ELSE 0 END";
  const std::string price = " * coalesce(t.unit_price, 0)";
  json summary = query::sums(s, q,
                             {{"rows", "1"},
                              {"in_qty", in_qty},
                              {"out_qty", out_qty},
                              {"amount", "t.qty" + price},
                              {"in_amount", "(" + in_qty + ")" + price},
                              {"out_amount", "(" + out_qty + ")" + price}});
  std::optional<Material> chosen;
  if (material_id) chosen = services::find_material(s, *material_id);
  summary["unit"] = chosen ? chosen->unit : "";
  summary["material_name"] = chosen ? chosen->name : "";
  json days = query::by_day(s, q, "t.day",
                            {{"in_qty", in_qty},
                             {"out_qty", out_qty},
                             {"in_amount", "(" + in_qty + ")" + price},
                             {"out_amount", "(" + out_qty + ")" + price}});

  auto order = query::sorted_query({{"day", "t.day"}, {"qty", "t.qty"}}, page, "t.day", "t.id");
  auto [rows, total] = query::paginate(
      s, q,
      "t.id, t.day, t.material_id, m.id, m.name, m.unit, t.direction, t.qty, t.unit_price, t.purpose, t.ref_type, "
      "t.batch_no, t.supplier, t.remark, coalesce(t.void, 0), t.void_by",
      order, page, [](SQLite::Statement& r) {
        bool has_material = !r.isColumnNull(3);
        auto text = [&](int c) { return r.isColumnNull(c) ? json(nullptr) : json(r.getColumn(c).getString()); };
        double qty = r.getColumn(7).getDouble();
        json unit_price = r.isColumnNull(8) ? json(nullptr) : json(r.getColumn(8).getInt64());
        long long cents = r.isColumnNull(8) ? 0 : r.getColumn(8).getInt64();
        return json{{"id", r.getColumn(0).getInt64()},
                    {"day", r.getColumn(1).getString()},
                    {"material_id", r.getColumn(2).getInt64()},
                    {"material_name", has_material ? r.getColumn(4).getString() : "-"},
                    {"unit", has_material && !r.isColumnNull(5) ? r.getColumn(5).getString() : ""},
                    {"direction", r.getColumn(6).getString()},
                    {"qty", qty},
                    {"unit_price", unit_price},
                    {"amount", numbers::round_half_even(qty * static_cast<double>(cents))},
                    {"purpose", text(9)},
                    {"ref_type", text(10)},
                    {"batch_no", text(11)},
                    {"supplier", text(12)},
                    {"remark", text(13)},
                    {"void", r.getColumn(14).getInt64()},
                    {"void_by", text(15)}};
      });
  return http::json_reply(query::answer(std::move(rows), total, page, std::move(summary), std::move(days)));
}

// An optional text of the body; empty counts as not given.
std::optional<std::string> given(const http::Input& in, const std::string& name) {
  auto v = in.opt_str(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

http::Reply add_txn(http::Request& req) {
  auto u = security::require(req, "material");
  auto in = http::parse_body(
      req, {http::required("material_id", Type::Int), http::required("direction", Type::Str),
            http::required("qty", Type::Num), http::optional("unit_price", Type::Int, 0), http::optional("day", Type::Str),
            http::optional("supplier", Type::Str), http::optional("purpose", Type::Str),
            http::optional("batch_no", Type::Str), http::optional("remark", Type::Str)});
  const std::string direction = in.str("direction");
  const bool receipt = direction == "in";
  if (direction != "in" && direction != "out") throw HttpError(400, "方向只能是 in 或 out");
  // Quantities are kept to 3 decimals: what rounds to nothing is no quantity.
  const double qty = numbers::round3(in.num("qty"));
  if (!(qty > 0)) throw HttpError(400, "数量必须大于 0");
  db::Session s = db::Session::writer();
  Material m = existing(s, in.i64("material_id"));
  double balance = services::material_balance(s, m.id);
  if (!receipt && qty > balance)
    throw HttpError(400, m.name + " 库存不足（现存 " + text::qty(balance) + m.unit + "），请先做进料入库或盘点");
  long long price = in.i64("unit_price");
  if (price == 0 && !receipt) price = services::material_price(s, m.id);
  balance = services::material_move(s, m.id, qty, direction,
                                    {.day = given(in, "day"),
                                     .unit_price = price,
                                     .purpose = given(in, "purpose").value_or(receipt ? "进料" : "领用"),
                                     .batch_no = in.opt_str("batch_no"),
                                     .supplier = in.opt_str("supplier"),
                                     .ref_type = receipt ? "purchase" : "issue",
                                     .remark = in.opt_str("remark")});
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

struct Voided {
  std::string name, unit;
  bool receipt = false;
  double qty = 0, balance = 0;
};

// Voids one hand-entered line: the checks, its reverse line, the void mark and the audit entry.
Voided void_txn_one(db::Session& s, long long tid, const CurrentUser& u) {
  auto line = services::find_material_txn(s, tid);
  if (!line) throw HttpError(404, "这笔流水不存在");
  if (line->is_void) throw HttpError(400, "这笔流水已经撤销过了");
  const std::string ref = line->ref_type.value_or("");
  if (ref == "production") throw HttpError(400, "这是生产/出库自动扣的料，请到「生产」或「出库」页撤销对应单据");
  if (ref == "void") throw HttpError(400, "这是撤销时写下的冲销记录，不能再撤");
  // The opening batch owns its lines; voiding one alone would leave balances wrong once the batch is dropped.
  if (ref == "opening") throw HttpError(400, "这是期初建账的记录，请到「期初」页整批处理");
  Voided v;
  v.receipt = line->direction == "in";
  v.qty = line->qty;
  v.balance = services::reverse_material_txn(s, *line, services::today(), "撤销耗材流水 #" + std::to_string(tid));
  services::mark_void(s, "material_txn", tid, u.sub);
  auto m = services::find_material(s, line->material_id);
  v.name = m ? m->name : "-";
  v.unit = m ? m->unit : "";
  services::audit(s, u.sub, "撤销耗材流水", "material_txn", tid,
                  v.name + " " + (v.receipt ? "-" : "+") + text::qty(v.qty) + v.unit + "（原" +
                      (v.receipt ? "入库" : "领用") + "）");
  return v;
}

http::Reply void_txn(http::Request& req) {
  auto u = security::require(req, "material");
  long long tid = req.path_int("tid");
  boss_only(u, "仅老板可撤销");
  db::Session s = db::Session::writer();
  Voided v = void_txn_one(s, tid, u);
  s.commit();
  return http::ok({{"balance", v.balance}}, "已撤销：" + v.name + " " + (v.receipt ? "退回" : "扣回") + " " +
                                                text::qty(v.qty) + v.unit + "，现存 " + text::qty(v.balance) + v.unit);
}

http::Reply void_txn_batch(http::Request& req) {
  auto u = security::require(req, "material");
  boss_only(u, "仅老板可撤销");
  static const services::BatchVoidTexts texts{"没有选中流水", 500, "一次最多撤 500 条", "已撤销 {done} 笔",
                                              "，{failed} 笔没撤（"};
  return services::batch_void(req, texts, [&](db::Session& s, long long id) { void_txn_one(s, id, u); });
}

http::Reply adjust(http::Request& req) {
  auto u = security::require(req, "material");
  long long mid = req.path_int("mid");
  auto in = http::parse_body(req, {http::required("qty", Type::Num), http::optional("reason", Type::Str)});
  boss_or_warehouse(u, "无权盘点");
  db::Session s = db::Session::writer();
  Material m = existing(s, mid);
  const double counted = in.num("qty");
  if (counted < 0) throw HttpError(400, "实盘数量不能为负");
  const double current = services::material_balance(s, mid);
  const double diff = numbers::round3(counted - current) + 0.0;
  if (diff == 0) return http::ok_message("账实相符，无需调整");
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

}  // namespace

void routes(http::Router& r) {
  // Literal paths first: the first matching route wins, and "rules" or "txn" would otherwise be taken for {mid}.
  r.get("/api/materials", list_materials);
  r.post("/api/materials", create_material);
  r.get("/api/materials/rules", list_rules);
  r.put("/api/materials/rules", save_rules);
  r.del("/api/materials/rules/{rid}", delete_rule);
  r.get("/api/materials/txn", list_txn);
  r.post("/api/materials/txn", add_txn);
  r.post("/api/materials/txn/void-batch", void_txn_batch);
  r.post("/api/materials/txn/{tid}/void", void_txn);
  r.put("/api/materials/{mid}", update_material);
  r.del("/api/materials/{mid}", delete_material);
  r.post("/api/materials/{mid}/disable", disable_material);
  r.post("/api/materials/{mid}/enable", enable_material);
  r.post("/api/materials/{mid}/adjust", adjust);
}

}  // namespace pellory::modules::material
