// Retiring master records: the boss disables a product or customer (out of every choice for new documents,
// history kept), enables it again, and deletes a disabled one that no business line names; a department that no
// document, container line or payment names can be deleted outright.
#include <string>
#include <utility>
#include <vector>

#include "core/http/errors.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::HttpError;

namespace {

using security::Role;

// A product or customer as the retiring endpoints see it; older rows may hold null flags.
struct Record {
  std::string name;
  bool active = true;
  bool fx_locked = false;
};

Record existing_product(db::Session& s, long long pid) {
  auto q = s.prepare("SELECT name, coalesce(active, 1), coalesce(fx_locked, 0) FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(pid));
  if (!q.executeStep()) throw HttpError(404, "产品不存在");
  return {q.getColumn(0).getString(), q.getColumn(1).getInt64() != 0, q.getColumn(2).getInt64() == 1};
}

Record existing_customer_record(db::Session& s, long long cid) {
  auto q = s.prepare("SELECT name, coalesce(active, 1) FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(cid));
  if (!q.executeStep()) throw HttpError(404, "客户不存在");
  return {q.getColumn(0).getString(), q.getColumn(1).getInt64() != 0, false};
}

void exec_with_id(db::Session& s, const std::string& sql, long long id) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(id));
  q.exec();
}

// Lines naming the record, voided ones included, by label in the order given; zero counts are left out.
struct Reference {
  const char* label;
  const char* table;
};

std::vector<std::pair<std::string, long long>> references(db::Session& s, const std::vector<Reference>& refs,
                                                          const char* column, long long id) {
  std::vector<std::pair<std::string, long long>> out;
  for (const auto& r : refs) {
    auto q = s.prepare(std::string("SELECT count(*) FROM ") + r.table + " WHERE " + column + " = ?");
    q.bind(1, static_cast<int64_t>(id));
    q.executeStep();
    if (long long n = q.getColumn(0).getInt64(); n > 0) out.emplace_back(r.label, n);
  }
  return out;
}

// 400 naming what still refers to the record, e.g. "出库 12 条、库存流水 30 条".
void refuse_if_referenced(const std::string& name, const std::vector<std::pair<std::string, long long>>& found) {
  if (found.empty()) return;
  std::string list;
  for (const auto& [label, n] : found) list += (list.empty() ? "" : "、") + label + " " + std::to_string(n) + " 条";
  throw HttpError(400, "「" + name + "」还有业务记录（" + list +
                           "），删除会弄丢历史账，无法删除。保留为「停用」即可：开单选不到、历史照常显示。");
}

// What differs between retiring a product and retiring a customer; the flows below are shared.
struct Retirable {
  const char* param;   // path parameter holding the id
  const char* table;   // the record's table
  const char* column;  // the column other tables name it by
  Record (*load)(db::Session&, long long);
  // A user's text is `before` + the record's name + `after`.
  struct Text {
    const char* before;
    const char* after;
    std::string with(const std::string& name) const { return before + name + after; }
  };
  const char* locked_refusal;  // refusal for a locked record on disable; null when no record is locked
  Text disabled;
  const char* disable_audit;
  std::vector<const char*> on_disable;  // further statements taking the id, run with the flag change
  const char* enable_role_text;
  Text enabled;
  const char* enable_audit;
  std::vector<const char*> on_enable;
  const char* still_active;
  std::vector<Reference> references;
  std::vector<const char*> on_delete;  // statements clearing what goes with the record, before its own row
  Text deleted;
  const char* delete_audit;
};

const Retirable kProduct{
    .param = "pid",
    .table = "product",
    .column = "product_id",
    .load = existing_product,
    .locked_refusal = "工厂对接产品不能停用（停了下次收货会自动重建成重复档案）；不卖了请到工厂端下架",
    .disabled = {"已停用 ", "，开单选不到它了；库存、欠桶、历史单据照旧保留，随时可启用回来。"},
    .disable_audit = "停用产品",
    .on_disable = {"UPDATE material_rule SET active = 0 WHERE product_id = ?"},
    .enable_role_text = "仅老板可启用",
    .enabled = {"已启用 ", "，单耗规则也一起恢复了"},
    .enable_audit = "启用产品",
    .on_enable = {"UPDATE material_rule SET active = 1 WHERE product_id = ?"},
    .still_active = "请先「停用」该产品，停用后才可删除",
    .references = {{"生产", "production_batch"},
                   {"出库", "outbound_item"},
                   {"库存流水", "stock_ledger"},
                   {"欠桶", "bucket_txn"},
                   {"损耗", "loss"}},
    .on_delete = {"DELETE FROM material_rule WHERE product_id = ?", "DELETE FROM customer_price WHERE product_id = ?"},
    .deleted = {"已彻底删除「", "」，它的单耗和客户专价一并清掉了。"},
    .delete_audit = "删除产品",
};

const Retirable kCustomer{
    .param = "cid",
    .table = "customer",
    .column = "customer_id",
    .load = existing_customer_record,
    .locked_refusal = nullptr,
    .disabled = {"已停用 ", "，开单选不到它了；历史账单和欠桶账照旧保留，随时可启用回来。"},
    .disable_audit = "停用客户",
    .on_disable = {},
    .enable_role_text = "仅老板可恢复客户",
    .enabled = {"已把「", "」放回客户列表"},
    .enable_audit = "恢复客户",
    .on_enable = {},
    .still_active = "请先「停用」该客户，停用后才可删除",
    .references = {{"出库单", "outbound_order"},
                   {"收款", "payment"},
                   {"欠桶流水", "bucket_txn"},
                   {"水票", "ticket_txn"},
                   {"结算单", "settlement"}},
    .on_delete = {"DELETE FROM customer_price WHERE customer_id = ?", "DELETE FROM customer_dept WHERE customer_id = ?",
                  "DELETE FROM bucket_account WHERE customer_id = ?"},
    .deleted = {"已彻底删除客户「", "」。"},
    .delete_audit = "删除客户",
};

http::Reply disable_record(const Retirable& k, http::Request& req) {
  auto u = security::require(req, "master");
  long long id = req.path_int(k.param);
  security::require_role(u, {Role::Boss}, "仅老板可停用");
  db::Session s = db::Session::writer();
  Record r = k.load(s, id);
  // A factory-linked product would come back as a duplicate with the next delivery from the factory.
  if (r.fx_locked && k.locked_refusal) throw HttpError(400, k.locked_refusal);
  if (!r.active) return http::ok_message(r.name + " 本来就是停用状态");
  exec_with_id(s, std::string("UPDATE ") + k.table + " SET active = 0 WHERE id = ?", id);
  for (const char* sql : k.on_disable) exec_with_id(s, sql, id);
  services::audit(s, u.sub, k.disable_audit, k.table, id, r.name);
  s.commit();
  return http::ok_message(k.disabled.with(r.name));
}

http::Reply enable_record(const Retirable& k, http::Request& req) {
  auto u = security::require(req, "master");
  long long id = req.path_int(k.param);
  security::require_role(u, {Role::Boss}, k.enable_role_text);
  db::Session s = db::Session::writer();
  Record r = k.load(s, id);
  exec_with_id(s, std::string("UPDATE ") + k.table + " SET active = 1 WHERE id = ?", id);
  for (const char* sql : k.on_enable) exec_with_id(s, sql, id);
  services::audit(s, u.sub, k.enable_audit, k.table, id, r.name);
  s.commit();
  return http::ok_message(k.enabled.with(r.name));
}

http::Reply delete_record(const Retirable& k, http::Request& req) {
  auto u = security::require(req, "master");
  long long id = req.path_int(k.param);
  security::require_role(u, {Role::Boss}, "仅老板可删除");
  db::Session s = db::Session::writer();
  Record r = k.load(s, id);
  if (r.active) throw HttpError(400, k.still_active);
  refuse_if_referenced(r.name, references(s, k.references, k.column, id));
  for (const char* sql : k.on_delete) exec_with_id(s, sql, id);
  services::audit(s, u.sub, k.delete_audit, k.table, id, r.name);
  // Any other table still naming the record (an opening debt or a demand order naming a customer, for one) breaks
  // its foreign key here, and nothing is deleted.
  exec_with_id(s, std::string("DELETE FROM ") + k.table + " WHERE id = ?", id);
  s.commit();
  return http::ok_message(k.deleted.with(r.name));
}

}  // namespace

http::Reply disable_product(http::Request& req) { return disable_record(kProduct, req); }
http::Reply enable_product(http::Request& req) { return enable_record(kProduct, req); }
http::Reply delete_product(http::Request& req) { return delete_record(kProduct, req); }
http::Reply disable_customer(http::Request& req) { return disable_record(kCustomer, req); }
http::Reply enable_customer(http::Request& req) { return enable_record(kCustomer, req); }
http::Reply delete_customer(http::Request& req) { return delete_record(kCustomer, req); }

http::Reply delete_dept(http::Request& req) {
  auto u = security::require(req, "boss");
  long long cid = req.path_int("cid");
  long long did = req.path_int("did");
  db::Session s = db::Session::writer();
  auto q = s.prepare("SELECT name FROM customer_dept WHERE id = ? AND customer_id = ?");
  q.bind(1, static_cast<int64_t>(did));
  q.bind(2, static_cast<int64_t>(cid));
  if (!q.executeStep()) throw HttpError(404, "部门不存在");
  const std::string name = q.getColumn(0).getString();
  q.reset();
  // Payments count too, voided ones included: a new department takes the highest id + 1, so one created after
  // deleting the highest would otherwise inherit the deleted one's payments.
  if (!references(s,
                  {{"", "outbound_order"},
                   {"", "outbound_item"},
                   {"", "bucket_account"},
                   {"", "bucket_txn"},
                   {"", "payment"}},
                  "dept_id", did)
           .empty())
    throw HttpError(400, "「" + name + "」已经有单据或桶账，不能删除；请改成「停用」（历史记录照旧能查）");
  services::audit(s, u.sub, "删除部门", "customer_dept", did, name);
  exec_with_id(s, "DELETE FROM customer_dept WHERE id = ?", did);
  s.commit();
  return http::ok_message("已删除部门「" + name + "」");
}

}  // namespace pellory::modules::master
