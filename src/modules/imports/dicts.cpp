// The dictionaries: every kind's active entries for the drop-downs, and the two kinds the boss and high-weight
// accounts maintain (add, rename, disable, restore; never delete, since documents store the entry's text).
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "modules/imports/internal.h"

namespace pellory::modules::imports {

using http::HttpError;
using http::json;
using http::Type;

namespace {

// Compared with text::char_count, not with the string's size: ten Chinese characters take 30 bytes
// in UTF-8 and still fit. The refusal text in checked_name repeats the number.
constexpr size_t kMaxName = 10;
// Counted per kind over active entries only, when add_dict runs. Its refusal text spells out the
// 20, so both change together.
constexpr long long kMaxActive = 20;

// `kind` is the value stored in dict_item; `label` is the readable word that completes messages
// and audit texts.
struct DictKind {
  std::string kind;
  std::string label;
};

// The editable kind named in the path, after the caller's role: 404 for any other kind, 403 for other callers.
DictKind editable(http::Request& req, const security::CurrentUser& u) {
  // A kind becomes editable by being listed here. The role is tested only after a match, so an
  // unlisted kind gives every caller the 404, whatever their role.
  static const std::pair<const char*, const char*> DICT_KINDS[] = {{"pay_method", "收款方式"}, {"loss_type", "损耗类型"}};
  const std::string& kind = req.path_param("kind");
  for (const auto& [k, label] : DICT_KINDS) {
    if (kind != k) continue;
    security::require_role(u, {security::Role::Boss, security::Role::High}, std::string("仅老板或高权重可改") + label);
    return {k, label};
  }
  throw HttpError(404, "这类字典不支持在这里改");
}

// The trimmed name of the body; 400 when empty or longer than ten characters.
std::string checked_name(http::Request& req) {
  auto in = http::parse_body(req, {http::required("name", Type::Str)});
  std::string name = text::trim(in.str("name"));
  if (name.empty()) throw HttpError(400, "名称不能为空");
  if (text::char_count(name) > kMaxName) throw HttpError(400, "名称太长了（10 字以内）");
  return name;
}

// Runs an aggregate query whose one placeholder is the kind. Such a query yields exactly one row
// even when nothing matches, so the step's result needs no check. add_dict also uses it to fetch
// the next sort position.
long long count(db::Session& s, const std::string& sql, const std::string& kind) {
  auto q = s.prepare(sql);
  q.bind(1, kind);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// The row as it was before the change; rename and toggle use the old name and state for their
// audit texts.
struct Entry {
  long long id = 0;
  std::string name;
  bool active = false;
};

// The kind is part of the condition, so an id belonging to another kind gives 404 and cannot be
// changed through the wrong path. A null `active` reads as active.
Entry existing(db::Session& s, const DictKind& k, long long iid) {
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM dict_item WHERE id = ? AND kind = ?");
  q.bind(1, static_cast<int64_t>(iid));
  q.bind(2, k.kind);
  if (!q.executeStep()) throw HttpError(404, "这条" + k.label + "不存在");
  return {q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64() != 0};
}

}  // namespace

// Returns an object keyed by kind, each holding its entries in sort order. A kind without active
// entries has no key at all, so callers must allow for its absence.
http::Reply list_dicts(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::optional("kind", Type::Str)});
  db::Session s = db::Session::reader();
  const bool one = !in.is_null("kind");
  auto q = s.prepare(std::string("SELECT kind, id, name FROM dict_item WHERE coalesce(active, 1) = 1") +
                     (one ? " AND kind = ?" : "") + " ORDER BY kind, sort, id");
  if (one) q.bind(1, in.str("kind"));
  json out = json::object();
  while (q.executeStep()) {
    // Indexing with a new key creates a null value, which becomes an array on the kind's first
    // row; later rows of the kind append to it.
    json& items = out[q.getColumn(0).getString()];
    if (items.is_null()) items = json::array();
    items.push_back({{"id", q.getColumn(1).getInt64()}, {"name", q.getColumn(2).getString()}});
  }
  return http::ok(out);
}

// Unlike list_dicts it includes disabled entries, so that they can be restored, and it asks for
// the same role as the changes do.
http::Reply list_all_dict(http::Request& req) {
  auto u = security::require(req, "read");
  DictKind k = editable(req, u);
  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM dict_item WHERE kind = ? ORDER BY sort, id");
  q.bind(1, k.kind);
  json out = json::array();
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"name", q.getColumn(1).getString()},
                   {"active", q.getColumn(2).getInt64()}});
  return http::ok(out);
}

// Adds an entry, or brings back a disabled one of the same name so that no second row is made. The
// checks and the write share one writer session.
http::Reply add_dict(http::Request& req) {
  auto u = security::require(req, "read");
  DictKind k = editable(req, u);
  const std::string name = checked_name(req);
  db::Session s = db::Session::writer();
  // Tested before the name lookup, so restoring through this path is limited as well: with 19
  // active entries one more is accepted, with 20 it is refused.
  if (count(s, "SELECT count(*) FROM dict_item WHERE kind = ? AND coalesce(active, 1) = 1", k.kind) >= kMaxActive)
    throw HttpError(400, k.label + "最多 20 种");
  // The maximum runs over disabled entries too, so the new position comes after all of them: a
  // highest sort of 7 gives 8, and an empty kind gives 1.
  const long long position = count(s, "SELECT coalesce(max(sort), 0) + 1 FROM dict_item WHERE kind = ?", k.kind);
  auto same = s.prepare("SELECT id, coalesce(active, 1) FROM dict_item WHERE kind = ? AND name = ? ORDER BY id LIMIT 1");
  same.bind(1, k.kind);
  same.bind(2, name);
  if (same.executeStep()) {
    if (same.getColumn(1).getInt64() != 0) throw HttpError(400, "已有「" + name + "」");
    const long long id = same.getColumn(0).getInt64();
    // An entry restored here moves to the end of its kind, whereas toggle_dict leaves `sort` as it
    // was.
    auto q = s.prepare("UPDATE dict_item SET active = 1, sort = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(position));
    q.bind(2, static_cast<int64_t>(id));
    q.exec();
    services::audit(s, u.sub, "恢复" + k.label, "dict", id, name);
    s.commit();
    return http::ok_message("已恢复「" + name + "」");
  }
  auto q = s.prepare("INSERT INTO dict_item (kind, name, sort, active) VALUES (?, ?, ?, 1)");
  q.bind(1, k.kind);
  q.bind(2, name);
  q.bind(3, static_cast<int64_t>(position));
  q.exec();
  services::audit(s, u.sub, "新增" + k.label, "dict", std::nullopt, name);
  s.commit();
  return http::ok({{"name", name}}, "已添加「" + name + "」");
}

http::Reply rename_dict(http::Request& req) {
  auto u = security::require(req, "read");
  DictKind k = editable(req, u);
  const long long iid = req.path_int("iid");
  const std::string name = checked_name(req);
  db::Session s = db::Session::writer();
  Entry e = existing(s, k, iid);
  // Disabled entries count as taken too, which keeps a name pointing at one row when add_dict
  // later looks it up. Leaving out the entry's own id lets it be saved under its present name.
  auto other = s.prepare("SELECT 1 FROM dict_item WHERE kind = ? AND name = ? AND id <> ?");
  other.bind(1, k.kind);
  other.bind(2, name);
  other.bind(3, static_cast<int64_t>(iid));
  if (other.executeStep()) throw HttpError(400, "已有「" + name + "」");
  auto q = s.prepare("UPDATE dict_item SET name = ? WHERE id = ?");
  q.bind(1, name);
  q.bind(2, static_cast<int64_t>(iid));
  q.exec();
  services::audit(s, u.sub, k.label + "改名", "dict", iid, e.name + " → " + name);
  s.commit();
  return http::ok_message("已改名为「" + name + "」。历史记录仍保留原名，报表按实际记录统计。");
}

http::Reply toggle_dict(http::Request& req) {
  auto u = security::require(req, "read");
  DictKind k = editable(req, u);
  const long long iid = req.path_int("iid");
  db::Session s = db::Session::writer();
  Entry e = existing(s, k, iid);
  // Only disabling is checked. The count includes this entry, so 1 means it is the last active one
  // and is refused, while 2 leaves one behind.
  if (e.active && count(s, "SELECT count(*) FROM dict_item WHERE kind = ? AND coalesce(active, 1) = 1", k.kind) <= 1)
    throw HttpError(400, "至少要留一种" + k.label);
  auto q = s.prepare("UPDATE dict_item SET active = ? WHERE id = ?");
  q.bind(1, e.active ? 0 : 1);
  q.bind(2, static_cast<int64_t>(iid));
  q.exec();
  // `e` still holds the state before the update, so an entry that was active is reported as
  // disabled.
  const std::string word = e.active ? "停用" : "恢复";
  services::audit(s, u.sub, word + k.label, "dict", iid, e.name);
  s.commit();
  return http::ok_message("已" + word + "「" + e.name + "」");
}

}  // namespace pellory::modules::imports
