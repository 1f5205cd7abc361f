// Workers (added, edited, disabled, enabled and deleted) and the rounding mode of paid hours.
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// Checks input for the worker list and carries out its changes, and also reads and stores the
// rounding mode kept in app_setting. Each handler that changes a worker checks the caller first,
// then does the lookup, the checks, the change and the audit line in one writer session and
// commits last, so an error thrown on the way leaves nothing committed. worker_in serves both add
// and edit, and worker_json reads the stored row back for the replies. A worker starts active and
// must be disabled before it can be deleted.
struct WorkerIn {
  std::string name;
  // No value here means SQL null in the row; bind_optional makes that step.
  std::optional<std::string> phone, role_note;
  long long hour_price = 0;
};

// The body of an add or an edit, checked; `self` is the worker being edited.
WorkerIn worker_in(http::Request& req, db::Session& s, std::optional<long long> self) {
  // Built apart from the list because its nullable flag has to be turned off: the price may be
  // left out, and then counts as 0, but null is not a value it takes.
  http::Field price = http::optional("hour_price", Type::Money, 0);
  price.nullable = false;
  auto in = http::parse_body(req, {http::required("name", Type::Str).up_to(40),
                                   http::optional("phone", Type::Str).up_to(20),
                                   http::optional("role_note", Type::Str).up_to(40), price});
  // The braces fill the fields in the order WorkerIn declares them. phone and role_note have the
  // same type, so swapping them there would still compile and store each in the other's column.
  WorkerIn w{text::trim(in.str("name")), trimmed_or_null(in.opt_str("phone")),
             trimmed_or_null(in.opt_str("role_note")), in.i64("hour_price")};
  // Tested after the trim, because a name of blanks alone passes the required check and becomes
  // empty here.
  if (w.name.empty()) throw HttpError(400, "姓名不能为空");
  if (w.hour_price < 0) throw HttpError(400, "时价不能为负");
  // Names must be unique among active workers, and a null state counts as active. A disabled
  // namesake does not stand in the way, and an edited worker does not clash with itself.
  auto q = s.prepare("SELECT 1 FROM worker WHERE name = ? AND coalesce(active, 1) = 1 AND id <> ?");
  q.bind(1, w.name);
  // An add has no worker to leave out and binds 0, while SQLite numbers rows from 1 on its own.
  q.bind(2, static_cast<int64_t>(self.value_or(0)));
  if (q.executeStep()) throw HttpError(400, "已经有在用的人员叫「" + w.name + "」了");
  return w;
}

// Binding the index without a value sets that parameter to null.
void bind_optional(db::Stmt& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

// Reads through the caller's session, so it also sees a row that session has not committed yet.
// The id must belong to an existing row, as the result of the step is not looked at.
json worker_json(db::Session& s, long long id) {
  auto q = s.prepare("SELECT id, name, phone, role_note, coalesce(hour_price, 0), coalesce(active, 1) FROM worker "
                     "WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  q.executeStep();
  // A null column read as a string would come out empty, so null is tested first to keep the two
  // apart in the answer.
  auto text_or_null = [&](int col) { return q.isColumnNull(col) ? json(nullptr) : json(q.getColumn(col).getString()); };
  return {{"id", q.getColumn(0).getInt64()}, {"name", q.getColumn(1).getString()},
          {"phone", text_or_null(2)},         {"role_note", text_or_null(3)},
          {"hour_price", q.getColumn(4).getInt64()}, {"active", q.getColumn(5).getInt64()}};
}

// Serves both disable and enable. The worker is looked up first because its name goes into the
// audit line and the reply; setting the state it already has still writes both the row and the
// audit line.
http::Reply set_active(http::Request& req, bool active) {
  auto u = security::require(req, "labor");
  db::Session s = db::Session::writer();
  Worker w = find_worker(s, req.path_int("wid"));
  auto q = s.prepare("UPDATE worker SET active = ? WHERE id = ?");
  q.bind(1, active ? 1 : 0);
  q.bind(2, static_cast<int64_t>(w.id));
  q.exec();
  sv::audit(s, u.name, active ? "启用记工人员" : "停用记工人员", w.name, w.id);
  s.commit();
  return http::ok_message(active ? "「" + w.name + "」已启用" : "「" + w.name + "」已停用，数据都还在");
}

}  // namespace

http::Reply list_workers(http::Request& req) {
  security::require(req, "labor");
  auto in = http::parse_query(req, {http::optional("all", Type::Int, 0)});
  db::Session s = db::Session::reader();
  // Active workers come first, then by id. With worker 1 disabled and 2 and 3 active, all=1 gives
  // 2, 3, 1 and the default gives 2, 3.
  auto q = s.prepare(std::string("SELECT id FROM worker") + (in.i64("all") ? "" : " WHERE coalesce(active, 1) = 1") +
                     " ORDER BY coalesce(active, 1) DESC, id");
  std::vector<long long> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  json out = json::array();
  // Each id goes through worker_json so that the list has the same members as the replies to an
  // add or an edit.
  for (long long id : ids) out.push_back(worker_json(s, id));
  return http::ok(out);
}

http::Reply create_worker(http::Request& req) {
  auto u = security::require(req, "labor");
  db::Session s = db::Session::writer();
  // Runs inside the writer session, so the duplicate check and the insert work on the same state.
  WorkerIn w = worker_in(req, s, std::nullopt);
  auto q = s.prepare("INSERT INTO worker (name, phone, role_note, hour_price, active, created_at) "
                     "VALUES (?, ?, ?, ?, 1, ?)");
  q.bind(1, w.name);
  bind_optional(q, 2, w.phone);
  bind_optional(q, 3, w.role_note);
  q.bind(4, static_cast<int64_t>(w.hour_price));
  q.bind(5, time_util::stored_now());
  q.exec();
  // Taken right after the insert, since a later insert on the same connection would replace it.
  const long long id = s.last_id();
  sv::audit(s, u.name, "新增记工人员", w.name, id);
  json data = worker_json(s, id);
  s.commit();
  return http::ok(std::move(data), "已添加");
}

http::Reply update_worker(http::Request& req) {
  auto u = security::require(req, "labor");
  db::Session s = db::Session::writer();
  Worker old = find_worker(s, req.path_int("wid"));
  WorkerIn w = worker_in(req, s, old.id);
  // An edit replaces all four columns instead of merging: a body without hour_price stores its
  // default, 0. The active state is left as it was.
  auto q = s.prepare("UPDATE worker SET name = ?, phone = ?, role_note = ?, hour_price = ? WHERE id = ?");
  q.bind(1, w.name);
  bind_optional(q, 2, w.phone);
  bind_optional(q, 3, w.role_note);
  q.bind(4, static_cast<int64_t>(w.hour_price));
  q.bind(5, static_cast<int64_t>(old.id));
  q.exec();
  sv::audit(s, u.name, "修改记工人员", w.name, old.id);
  json data = worker_json(s, old.id);
  s.commit();
  return http::ok(std::move(data), "已保存");
}

http::Reply disable_worker(http::Request& req) { return set_active(req, false); }

http::Reply enable_worker(http::Request& req) { return set_active(req, true); }

// Deletion has three conditions: the caller is the boss, the worker is already disabled, and no
// work_log row refers to it.
http::Reply delete_worker(http::Request& req) {
  auto u = security::require(req, "labor");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  db::Session s = db::Session::writer();
  Worker w = find_worker(s, req.path_int("wid"));
  if (w.active) throw HttpError(400, "请先停用，再删除");
  auto c = s.prepare("SELECT count(*) FROM work_log WHERE worker_id = ?");
  c.bind(1, static_cast<int64_t>(w.id));
  c.executeStep();
  // The count goes into the message: with 3 logged rows the boss reads 3 and the worker stays.
  if (long long n = c.getColumn(0).getInt64(); n > 0)
    throw HttpError(400, "「" + w.name + "」有 " + std::to_string(n) + " 条工时记录，删除会弄丢工时账，保留为停用更稳妥");
  auto d = s.prepare("DELETE FROM worker WHERE id = ?");
  d.bind(1, static_cast<int64_t>(w.id));
  d.exec();
  sv::audit(s, u.name, "删除记工人员", w.name, w.id);
  s.commit();
  return http::ok_message("「" + w.name + "」已彻底删除");
}

http::Reply get_config(http::Request& req) {
  security::require(req, "labor");
  db::Session s = db::Session::reader();
  RoundMode m = current_mode(s);
  return http::ok({{"mode", mode_key(m)}, {"label", mode_label(m)}});
}

http::Reply put_config(http::Request& req) {
  auto u = security::get_current_user(req);
  // The boss role alone decides here; the "labor" right that the other handlers ask for is not
  // part of this check.
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  auto in = http::parse_body(req, {http::required("mode", Type::Str)});
  auto m = parse_round_mode(in.str("mode"));
  if (!m) throw HttpError(400, "制度只能是 小时制 / 半小时制 / 分钟制");
  db::Session s = db::Session::writer();
  // The first save inserts the setting and later ones overwrite it, which needs a unique key
  // column in app_setting.
  auto q = s.prepare("INSERT INTO app_setting (key, value) VALUES ('labor_round', ?) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  // The key is what gets stored, while the audit line and the reply use the label.
  q.bind(1, mode_key(*m));
  q.exec();
  sv::audit(s, u.name, "改工时制度", mode_label(*m));
  s.commit();
  return http::ok_message("工时制度已设为「" + mode_label(*m) + "」，从下一次打卡起生效");
}

}  // namespace pellory::modules::labor
