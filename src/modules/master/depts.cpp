// Departments of a customer: separate holders of containers, deposits and money within their customer.
#include "core/http/errors.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"
#include "core/db/columns.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::HttpError;
using http::Type;

namespace {

// Manages the departments under one customer. Handlers that address a department look it up by its
// id and its customer's id together, so one customer's path cannot reach another's department.
// Names go through checked_name and name_taken inside the same writer session as the write, which
// keeps them unique per customer. Adding and editing answer with the record read back from the
// table; disabling changes the state and keeps the row. This limit counts characters after
// trimming.
constexpr size_t kMaxDeptName = 40;

const std::vector<http::Field>& dept_fields() {
  // The name's own length rule answers with its own text, so it keeps the layer's default bound.
  static const std::vector<http::Field> fields = {http::required("name", Type::Str),
                                                  http::optional("sort_order", Type::Int, 0),
                                                  text_or_null("remark").up_to(200)};
  return fields;
}

// The department record's columns; older rows may hold null order and state.
constexpr const char* kDeptRecord =
    "SELECT id, customer_id, name, coalesce(sort_order, 0) AS sort_order, remark, coalesce(active, 1) AS active "
    "FROM customer_dept ";

// Gives the reply the stored values, with null order and state already replaced by 0 and 1. The
// department must exist, since the result of the step is not looked at.
json dept_record(db::Session& s, long long did) {
  auto q = s.prepare(std::string(kDeptRecord) + "WHERE id = ?");
  q.bind(1, static_cast<int64_t>(did));
  q.executeStep();
  return row_record(q);
}

// The stored name of department `did` of customer `cid`; 404 when the customer has no such department.
std::string existing_dept(db::Session& s, long long cid, long long did) {
  // Both ids must match: a department that exists under another customer is answered like one that
  // does not exist.
  auto q = s.prepare("SELECT name FROM customer_dept WHERE id = ? AND customer_id = ?");
  q.bind(1, static_cast<int64_t>(did));
  q.bind(2, static_cast<int64_t>(cid));
  if (!q.executeStep()) throw HttpError(404, "部门不存在");
  return q.getColumn(0).getString();
}

// Trims first, so blanks at the ends neither count toward the limit nor save an empty name.
std::string checked_name(const http::Input& in) {
  std::string name = text::trim(in.str("name"));
  if (name.empty()) throw HttpError(400, "部门名称不能为空");
  // Counts characters, not bytes: 40 Chinese characters pass although they take 120 bytes in
  // UTF-8, and 41 are refused.
  if (text::char_count(name) > kMaxDeptName) throw HttpError(400, "部门名称最多 40 个字");
  return name;
}

// Whether another department of the customer (other than `except`) already has the name.
bool name_taken(db::Session& s, long long cid, const std::string& name, long long except = 0) {
  // Disabled departments are searched too, so a disabled one keeps its name reserved. The default
  // of 0 for `except` is for adding, where there is no department to leave out.
  auto q = s.prepare("SELECT 1 FROM customer_dept WHERE customer_id = ? AND name = ? AND id != ?");
  q.bind(1, static_cast<int64_t>(cid));
  q.bind(2, name);
  q.bind(3, static_cast<int64_t>(except));
  return q.executeStep();
}

http::Reply set_active(http::Request& req, int active) {
  security::require(req, "master");
  long long cid = req.path_int("cid");
  long long did = req.path_int("did");
  db::Session s = db::Session::writer();
  // The update below goes by department id alone, so this lookup is what ties it to the customer
  // in the path. The name is kept for the reply.
  std::string name = existing_dept(s, cid, did);
  auto q = s.prepare("UPDATE customer_dept SET active = ? WHERE id = ?");
  q.bind(1, active);
  q.bind(2, static_cast<int64_t>(did));
  q.exec();
  s.commit();
  return http::ok_message(active ? "「" + name + "」已启用" : "「" + name + "」已停用，历史单据不受影响");
}

}  // namespace

http::Reply list_depts(http::Request& req) {
  security::require(req, "read");
  long long cid = req.path_int("cid");
  auto in = http::parse_query(req, {http::optional("include_inactive", Type::Int, 0)});
  db::Session s = db::Session::reader();
  existing_customer(s, cid);
  // This statement stays on its row until the reply reads it at the end, so it must not be reset
  // or stepped again in between.
  auto mode = s.prepare("SELECT coalesce(dept_mode, 0) FROM customer WHERE id = ?");
  mode.bind(1, static_cast<int64_t>(cid));
  mode.executeStep();
  // A null state counts as active and a null order as 0. Departments with equal order follow their
  // ids, so the list is stable.
  auto q = s.prepare(std::string(kDeptRecord) + "WHERE customer_id = ?" +
                     (in.i64("include_inactive") ? "" : " AND coalesce(active, 1) = 1") +
                     " ORDER BY coalesce(sort_order, 0), id");
  q.bind(1, static_cast<int64_t>(cid));
  json out = json::array();
  while (q.executeStep()) out.push_back(row_record(q));
  // Built by hand because dept_mode stands beside data, not inside it; the code member therefore
  // has to be written out here.
  return http::json_reply({{"code", 200}, {"dept_mode", mode.getColumn(0).getInt64()}, {"data", out}});
}

http::Reply create_dept(http::Request& req) {
  auto u = security::require(req, "master");
  long long cid = req.path_int("cid");
  auto in = http::parse_body(req, dept_fields());
  db::Session s = db::Session::writer();
  // Besides checking the customer, this gives the name used in the duplicate message and the audit
  // line.
  std::string customer = existing_customer(s, cid);
  std::string name = checked_name(in);
  // Checked in the writer session that also inserts, so both see the same state.
  if (name_taken(s, cid, name)) throw HttpError(400, customer + " 已经有「" + name + "」这个部门了");
  auto q = s.prepare(
      "INSERT INTO customer_dept (customer_id, name, sort_order, active, remark, created_at) "
      "VALUES (?, ?, ?, 1, ?, ?)");
  q.bind(1, static_cast<int64_t>(cid));
  q.bind(2, name);
  q.bind(3, static_cast<int64_t>(in.i64("sort_order")));
  db::bind_json(q, 4, in.raw("remark"));
  q.bind(5, time_util::stored_now());
  q.exec();
  // Taken before the audit call, because another insert on this connection would replace the last
  // id.
  long long did = s.last_id();
  services::audit(s, u.sub, "新增部门", "customer_dept", did, customer + " · " + name);
  // Read before the commit, through the session that inserted the row and can already see it.
  json record = dept_record(s, did);
  s.commit();
  return http::ok(record, "已添加部门「" + name + "」");
}

http::Reply update_dept(http::Request& req) {
  security::require(req, "master");
  long long cid = req.path_int("cid");
  long long did = req.path_int("did");
  auto in = http::parse_body(req, dept_fields());
  db::Session s = db::Session::writer();
  existing_dept(s, cid, did);
  std::string name = checked_name(in);
  // Passing the department's own id lets it be saved with its name unchanged.
  if (name_taken(s, cid, name, did)) throw HttpError(400, "已经有「" + name + "」这个部门了");
  // Replaces the three columns as a whole: a body without sort_order sets it back to 0. The active
  // state is left to set_active.
  auto q = s.prepare("UPDATE customer_dept SET name = ?, sort_order = ?, remark = ? WHERE id = ?");
  q.bind(1, name);
  q.bind(2, static_cast<int64_t>(in.i64("sort_order")));
  db::bind_json(q, 3, in.raw("remark"));
  q.bind(4, static_cast<int64_t>(did));
  q.exec();
  json record = dept_record(s, did);
  s.commit();
  return http::ok(record, "已保存");
}

// A disabled department drops out of list_depts unless include_inactive is sent, and enabling
// brings the same row back.
http::Reply disable_dept(http::Request& req) { return set_active(req, 0); }
http::Reply enable_dept(http::Request& req) { return set_active(req, 1); }

}  // namespace pellory::modules::master
