/*
 * Serves the info archive over HTTP, from its table definitions through the handlers to the route
 * table. A handler checks the caller's permission first, then opens a reader or writer session;
 * the writing ones commit just before building the reply, so a thrown HttpError leaves ahead of
 * the commit. Create and update share one body parser and one binder, while the item list and the
 * reminders share one SELECT and its row reader, so positions must agree within both pairs. The
 * next due date is worked out on reading and is not written back to the item.
 */
#include "modules/infos/infos.h"

#include <algorithm>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "modules/infos/expiry.h"

namespace pellory::modules::infos {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

// category_id carries no foreign key, so the database itself does not stop an item from outliving
// its category. active may be NULL in both tables, which is why the queries read it as
// coalesce(active, 1), NULL meaning on.
std::vector<db::Table> tables() {
  return {{"info_category",
           "CREATE TABLE IF NOT EXISTS info_category ("
           "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
           "name VARCHAR(40) NOT NULL UNIQUE, "
           "sort INTEGER NOT NULL DEFAULT 0, "
           "active INTEGER DEFAULT 1)",
           {}},
          {"info_item",
           "CREATE TABLE IF NOT EXISTS info_item ("
           "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
           "category_id INTEGER NOT NULL, "
           "title VARCHAR(80) NOT NULL, "
           "content TEXT, "
           "expire_date VARCHAR(10), "
           "remind_days INTEGER NOT NULL DEFAULT 7, "
           "cycle_days INTEGER NOT NULL DEFAULT 0, "
           "active INTEGER DEFAULT 1)",
           {"CREATE INDEX IF NOT EXISTS ix_info_item_category_id ON info_item (category_id)"}}};
}

namespace {

// The LEFT JOIN keeps items whose category row is gone and shows '—' for the name. Callers append
// their own WHERE and ORDER BY, and read_item takes the columns by position.
constexpr const char* kItemSelect =
    "SELECT i.id, i.category_id, coalesce(c.name, '—'), i.title, i.content, i.expire_date, i.remind_days, "
    "i.cycle_days FROM info_item i LEFT JOIN info_category c ON c.id = i.category_id";

// One row of kItemSelect. The optional texts keep a database NULL apart from an empty string.
struct Item {
  long long id = 0, category_id = 0, remind_days = 0, cycle_days = 0;
  std::string category_name, title;
  std::optional<std::string> content, expire_date;
};

// The initializer follows the field order of Item, where the four integers come first, so columns
// 6 and 7 are read ahead of 2 and 3. Moving a field or a column means changing this list too.
Item read_item(db::Stmt& q) {
  Item it{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(6).getInt64(), q.getColumn(7).getInt64(),
          q.getColumn(2).getString(), q.getColumn(3).getString(), std::nullopt, std::nullopt};
  if (!q.isColumnNull(4)) it.content = q.getColumn(4).getString();
  if (!q.isColumnNull(5)) it.expire_date = q.getColumn(5).getString();
  return it;
}

// An absent text goes out as JSON null rather than an empty string.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

struct ItemIn {
  long long category_id = 0, remind_days = 7, cycle_days = 0;
  std::string title;
  std::optional<std::string> content, expire_date;
};

ItemIn item_in(http::Request& req) {
  http::Field remind = http::optional("remind_days", Type::Qty, 7), cycle = http::optional("cycle_days", Type::Qty, 0);
  // Both numbers are read into plain integers below, which have no way to hold a null.
  remind.nullable = cycle.nullable = false;
  auto in = http::parse_body(req, {http::required("category_id", Type::Int),
                                   http::required("title", Type::Str).up_to(80),
                                   http::optional("content", Type::Str), http::optional("expire_date", Type::Day),
                                   remind, cycle});
  ItemIn it;
  it.category_id = in.i64("category_id");
  // The trimmed title may come out empty. The callers decide what that means: create_item refuses
  // it, update_item keeps the old title.
  it.title = text::trim(in.str("title"));
  it.content = in.opt_str("content");
  it.expire_date = in.opt_str("expire_date");
  it.remind_days = in.i64("remind_days");
  // A negative cycle is stored as 0, which next_expire_day treats as no renewal.
  it.cycle_days = std::max(0LL, in.i64("cycle_days"));
  return it;
}

// Fills parameters 1 to 6 in the column order shared by the INSERT and the UPDATE; update_item
// then binds the id as 7. An absent content or date is bound as NULL.
void bind_item(db::Stmt& q, const ItemIn& it) {
  q.bind(1, static_cast<int64_t>(it.category_id));
  q.bind(2, it.title);
  if (it.content) q.bind(3, *it.content);
  else q.bind(3);
  if (it.expire_date) q.bind(4, *it.expire_date);
  else q.bind(4);
  q.bind(5, static_cast<int64_t>(it.remind_days));
  q.bind(6, static_cast<int64_t>(it.cycle_days));
}

// The title of an item; 404 "资料不存在" when there is none.
std::pair<std::string, bool> find_item(db::Session& s, long long id) {
  // The second value returned is the active flag, with NULL counting as on. Toggling and deleting
  // both decide by it.
  auto q = s.prepare("SELECT title, coalesce(active, 1) FROM info_item WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "资料不存在");
  return {q.getColumn(0).getString(), q.getColumn(1).getInt64() != 0};
}

http::Reply list_categories(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  // New categories are inserted with sort 0, so among those the id decides and the older comes
  // first. Inactive categories are listed as well, with their flag.
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM info_category ORDER BY sort, id");
  json out = json::array();
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()}, {"name", q.getColumn(1).getString()},
                   {"active", q.getColumn(2).getInt64()}});
  return http::ok(out);
}

http::Reply create_category(http::Request& req) {
  security::require(req, "master");
  auto in = http::parse_body(req, {http::required("name", Type::Str).up_to(40)});
  const std::string name = text::trim(in.str("name"));
  if (name.empty()) throw HttpError(400, "分类名称没填");
  db::Session s = db::Session::writer();
  // The UNIQUE column would also reject a duplicate, but looking first gives a readable 400. The
  // trimmed name is compared, so surrounding blanks do not make a new category.
  auto dup = s.prepare("SELECT 1 FROM info_category WHERE name = ?");
  dup.bind(1, name);
  if (dup.executeStep()) throw HttpError(400, "已经有「" + name + "」这个分类了");
  auto q = s.prepare("INSERT INTO info_category (name, sort, active) VALUES (?, 0, 1)");
  q.bind(1, name);
  q.exec();
  const long long id = s.last_id();
  s.commit();
  return http::ok({{"id", id}}, "分类「" + name + "」已添加");
}

http::Reply delete_category(http::Request& req) {
  auto u = security::require(req, "master");
  // A second gate on top of the "master" permission: deleting also needs one of these two roles.
  security::require_role(u, {security::Role::Boss, security::Role::High}, "只有老板和高权重能删分类");
  const long long id = req.path_int("cid");
  db::Session s = db::Session::writer();
  auto c = s.prepare("SELECT name FROM info_category WHERE id = ?");
  c.bind(1, static_cast<int64_t>(id));
  if (!c.executeStep()) throw HttpError(404, "分类不存在");
  const std::string name = c.getColumn(0).getString();
  // Only active items block the deletion. Switched-off ones stay behind with the old category_id
  // and show '—' if switched on again; AUTOINCREMENT does not reuse the id, so they cannot slip
  // into a later category.
  auto n = s.prepare("SELECT count(*) FROM info_item WHERE category_id = ? AND coalesce(active, 1) = 1");
  n.bind(1, static_cast<int64_t>(id));
  n.executeStep();
  if (long long count = n.getColumn(0).getInt64(); count > 0)
    throw HttpError(400, "这个分类下还有 " + std::to_string(count) + " 条资料，先挪走或停用再删");
  auto d = s.prepare("DELETE FROM info_category WHERE id = ?");
  d.bind(1, static_cast<int64_t>(id));
  d.exec();
  s.commit();
  return http::ok_message("分类「" + name + "」已删除");
}

http::Reply list_items(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("cat_id", Type::Int), http::optional("q", Type::Str)});
  // This fixed first condition lets the optional filters below be added with a plain AND.
  std::string sql = std::string(kItemSelect) + " WHERE coalesce(i.active, 1) = 1";
  if (!in.is_null("cat_id")) sql += " AND i.category_id = :cat";
  // A missing or blank search word means no text filter.
  const std::string word = text::trim(in.opt_str("q").value_or(""));
  // An exact, case-sensitive substring, unlike the LIKE of the record lists.
  if (!word.empty())
    sql += " AND (instr(i.title, :q) > 0 OR instr(coalesce(i.content, ''), :q) > 0 OR instr(coalesce(c.name, '—'), :q) > 0)";
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql + " ORDER BY i.id DESC");
  // These tests must mirror the ones that added the placeholders, so that a parameter is bound
  // just when the SQL contains it. One :q binding serves all three instr calls.
  if (!in.is_null("cat_id")) q.get().bind(":cat", static_cast<int64_t>(in.i64("cat_id")));
  if (!word.empty()) q.get().bind(":q", word);
  // Read once before the loop, so the whole list is measured against the same day even if midnight
  // passes.
  const std::string today = sv::today();
  json out = json::array();
  while (q.executeStep()) {
    Item it = read_item(q);
    out.push_back({{"id", it.id},
                   {"category_id", it.category_id},
                   {"category_name", it.category_name},
                   {"title", it.title},
                   {"content", opt(it.content)},
                   {"expire_date", opt(it.expire_date)},
                   {"remind_days", it.remind_days},
                   {"cycle_days", it.cycle_days},
                   {"next_expire", opt(next_expire(it.expire_date, it.cycle_days, today))}});
  }
  return http::ok(out);
}

http::Reply create_item(http::Request& req) {
  auto u = security::require(req, "master");
  ItemIn it = item_in(req);
  if (it.title.empty()) throw HttpError(400, "标题没填");
  // The lead time matters only together with a date, since reminders() leaves undated items out.
  // update_item raises a negative number to 0 instead of refusing it.
  if (it.expire_date && it.remind_days < 0) throw HttpError(400, "提前提醒天数不能是负数");
  db::Session s = db::Session::writer();
  auto q = s.prepare("INSERT INTO info_item (category_id, title, content, expire_date, remind_days, cycle_days, active) "
                     "VALUES (?, ?, ?, ?, ?, ?, 1)");
  bind_item(q, it);
  q.exec();
  const long long id = s.last_id();
  // The audit entry is written through the same session ahead of the commit, together with the
  // item it describes.
  sv::audit(s, u.sub, "新增资料", "info", id, it.title);
  s.commit();
  return http::ok({{"id", id}}, std::string("资料已添加") + (it.expire_date ? "，到期会自动提醒" : ""));
}

// Replaces the whole item rather than patching it: an omitted content or date becomes NULL, and
// omitted numbers go back to 7 and 0. The title is the exception, as a blank one keeps the stored
// title.
http::Reply update_item(http::Request& req) {
  security::require(req, "master");
  ItemIn it = item_in(req);
  const long long id = req.path_int("item_id");
  db::Session s = db::Session::writer();
  // Looking the item up first turns an unknown id into a 404; the UPDATE alone would just match no
  // row.
  auto [old_title, active] = find_item(s, id);
  if (it.title.empty()) it.title = old_title;
  it.remind_days = std::max(0LL, it.remind_days);
  auto q = s.prepare("UPDATE info_item SET category_id = ?, title = ?, content = ?, expire_date = ?, remind_days = ?, "
                     "cycle_days = ? WHERE id = ?");
  bind_item(q, it);
  q.bind(7, static_cast<int64_t>(id));
  q.exec();
  s.commit();
  return http::ok_message("已保存");
}

http::Reply toggle_item(http::Request& req) {
  security::require(req, "master");
  const long long id = req.path_int("item_id");
  db::Session s = db::Session::writer();
  // active is the state before the change, so both the new value and the message below are its
  // opposite.
  auto [title, active] = find_item(s, id);
  auto q = s.prepare("UPDATE info_item SET active = ? WHERE id = ?");
  q.bind(1, active ? 0 : 1);
  q.bind(2, static_cast<int64_t>(id));
  q.exec();
  s.commit();
  return http::ok_message((active ? "已停用「" : "已启用「") + title + "」");
}

http::Reply delete_item(http::Request& req) {
  auto u = security::require(req, "master");
  security::require_role(u, {security::Role::Boss, security::Role::High}, "只有老板和高权重能删资料");
  const long long id = req.path_int("item_id");
  db::Session s = db::Session::writer();
  auto [title, active] = find_item(s, id);
  // Deleting takes two steps: an item has to be switched off through toggle_item before it can be
  // removed.
  if (active) throw HttpError(400, "请先停用，再删除");
  auto q = s.prepare("DELETE FROM info_item WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  q.exec();
  s.commit();
  return http::ok_message("资料「" + title + "」已删除");
}

http::Reply reminders(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  auto q = s.prepare(std::string(kItemSelect) + " WHERE coalesce(i.active, 1) = 1 AND i.expire_date IS NOT NULL "
                                                "ORDER BY i.id");
  const std::string today = sv::today();
  std::vector<std::pair<long long, json>> due;
  while (q.executeStep()) {
    Item it = read_item(q);
    // Taken as a day rather than text because the days left are computed from it. A stored date
    // that does not parse gives nullopt and drops that item instead of failing the list.
    auto next = next_expire_day(it.expire_date, it.cycle_days, today);
    if (!next) continue;
    // With a date 5 days past and a 30-day cycle, the next one is 25 days away, so a 7-day lead
    // leaves it out. Without a cycle the same date gives -5, which stays listed as overdue.
    const long long left = (*next - *days::parse(today)).count();
    if (left > it.remind_days) continue;
    due.emplace_back(left, json{{"id", it.id},
                                {"title", it.title},
                                {"category_name", it.category_name},
                                {"expire_date", days::format(*next)},
                                {"days_left", left},
                                {"cycle_days", it.cycle_days}});
  }
  // Puts the most overdue first. The stable sort keeps the id order of the query among items with
  // equal days left.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::array();
  for (auto& [left, row] : due) out.push_back(std::move(row));
  return http::ok(out);
}

}  // namespace

// The names in braces must match what the handlers pass to path_int: "cid" for categories and
// "item_id" for items.
void routes(http::Router& r) {
  r.get("/api/infos/categories", list_categories);
  r.post("/api/infos/categories", create_category);
  r.del("/api/infos/categories/{cid}", delete_category);
  r.get("/api/infos/reminders", reminders);
  r.get("/api/infos", list_items);
  r.post("/api/infos", create_item);
  r.put("/api/infos/{item_id}", update_item);
  r.post("/api/infos/{item_id}/toggle", toggle_item);
  r.del("/api/infos/{item_id}", delete_item);
}

}  // namespace pellory::modules::infos
