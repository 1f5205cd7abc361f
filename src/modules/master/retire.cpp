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

}  // namespace

http::Reply disable_product(http::Request& req) {
  auto u = security::require(req, "master");
  long long pid = req.path_int("pid");
  security::require_role(u, {Role::Boss}, "仅老板可停用");
  db::Session s = db::Session::writer();
  Record p = existing_product(s, pid);
  // A factory-linked product would come back as a duplicate with the next delivery from the factory.
  if (p.fx_locked)
    throw HttpError(400, "工厂对接产品不能停用（停了下次收货会自动重建成重复档案）；不卖了请到工厂端下架");
  if (!p.active) return http::ok_message(p.name + " 本来就是停用状态");
  exec_with_id(s, "UPDATE product SET active = 0 WHERE id = ?", pid);
  exec_with_id(s, "UPDATE material_rule SET active = 0 WHERE product_id = ?", pid);
  services::audit(s, u.sub, "停用产品", "product", pid, p.name);
  s.commit();
  return http::ok_message("已停用 " + p.name + "，开单选不到它了；库存、欠桶、历史单据照旧保留，随时可启用回来。");
}

http::Reply enable_product(http::Request& req) {
  auto u = security::require(req, "master");
  long long pid = req.path_int("pid");
  security::require_role(u, {Role::Boss}, "仅老板可启用");
  db::Session s = db::Session::writer();
  Record p = existing_product(s, pid);
  exec_with_id(s, "UPDATE product SET active = 1 WHERE id = ?", pid);
  exec_with_id(s, "UPDATE material_rule SET active = 1 WHERE product_id = ?", pid);
  services::audit(s, u.sub, "启用产品", "product", pid, p.name);
  s.commit();
  return http::ok_message("已启用 " + p.name + "，单耗规则也一起恢复了");
}

http::Reply delete_product(http::Request& req) {
  auto u = security::require(req, "master");
  long long pid = req.path_int("pid");
  security::require_role(u, {Role::Boss}, "仅老板可删除");
  db::Session s = db::Session::writer();
  Record p = existing_product(s, pid);
  if (p.active) throw HttpError(400, "请先「停用」该产品，停用后才可删除");
  refuse_if_referenced(p.name, references(s,
                                          {{"生产", "production_batch"},
                                           {"出库", "outbound_item"},
                                           {"库存流水", "stock_ledger"},
                                           {"欠桶", "bucket_txn"}},
                                          "product_id", pid));
  exec_with_id(s, "DELETE FROM material_rule WHERE product_id = ?", pid);
  exec_with_id(s, "DELETE FROM customer_price WHERE product_id = ?", pid);
  services::audit(s, u.sub, "删除产品", "product", pid, p.name);
  // Any other table still naming the product breaks its foreign key here, and nothing is deleted.
  exec_with_id(s, "DELETE FROM product WHERE id = ?", pid);
  s.commit();
  return http::ok_message("已彻底删除「" + p.name + "」，它的单耗和客户专价一并清掉了。");
}

http::Reply disable_customer(http::Request& req) {
  auto u = security::require(req, "master");
  long long cid = req.path_int("cid");
  security::require_role(u, {Role::Boss}, "仅老板可停用");
  db::Session s = db::Session::writer();
  Record c = existing_customer_record(s, cid);
  if (!c.active) return http::ok_message(c.name + " 本来就是停用状态");
  exec_with_id(s, "UPDATE customer SET active = 0 WHERE id = ?", cid);
  services::audit(s, u.sub, "停用客户", "customer", cid, c.name);
  s.commit();
  return http::ok_message("已停用 " + c.name + "，开单选不到它了；历史账单和欠桶账照旧保留，随时可启用回来。");
}

http::Reply enable_customer(http::Request& req) {
  auto u = security::require(req, "master");
  long long cid = req.path_int("cid");
  security::require_role(u, {Role::Boss}, "仅老板可恢复客户");
  db::Session s = db::Session::writer();
  Record c = existing_customer_record(s, cid);
  exec_with_id(s, "UPDATE customer SET active = 1 WHERE id = ?", cid);
  services::audit(s, u.sub, "恢复客户", "customer", cid, c.name);
  s.commit();
  return http::ok_message("已把「" + c.name + "」放回客户列表");
}

http::Reply delete_customer(http::Request& req) {
  auto u = security::require(req, "master");
  long long cid = req.path_int("cid");
  security::require_role(u, {Role::Boss}, "仅老板可删除");
  db::Session s = db::Session::writer();
  Record c = existing_customer_record(s, cid);
  if (c.active) throw HttpError(400, "请先「停用」该客户，停用后才可删除");
  refuse_if_referenced(c.name, references(s,
                                          {{"出库单", "outbound_order"},
                                           {"收款", "payment"},
                                           {"欠桶流水", "bucket_txn"},
                                           {"水票", "ticket_txn"},
                                           {"结算单", "settlement"}},
                                          "customer_id", cid));
  exec_with_id(s, "DELETE FROM customer_price WHERE customer_id = ?", cid);
  exec_with_id(s, "DELETE FROM customer_dept WHERE customer_id = ?", cid);
  exec_with_id(s, "DELETE FROM bucket_account WHERE customer_id = ?", cid);
  services::audit(s, u.sub, "删除客户", "customer", cid, c.name);
  // An opening debt or a demand order still naming the customer breaks its foreign key here: nothing is deleted.
  exec_with_id(s, "DELETE FROM customer WHERE id = ?", cid);
  s.commit();
  return http::ok_message("已彻底删除客户「" + c.name + "」。");
}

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
