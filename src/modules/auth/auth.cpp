/*
 * Manages accounts in the users table: first accounts, login, the caller's own profile and
 * password, and the boss's account administration. Handlers that change accounts share a pattern:
 * check the caller, parse the body, do the slow hashing, and only then open a writer session, look
 * the account up, change it and commit. A thrown HttpError ends a request before its commit. Rows
 * pass through Account, which read_account fills from the column list in kAccountColumns. Login
 * also keeps two process-wide windows of failed attempts, by name and by address.
 */
#include "modules/auth/auth.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/json_text.h"
#include "core/rate_limit.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::modules::auth {

using http::HttpError;
using http::json;
using http::Type;
using security::CurrentUser;

// Fills an empty users table with the four starting accounts and does nothing when any account
// exists. It does not commit; that is left to the owner of the session.
void seed(db::Session& s) {
  if (!db::empty(s, "users")) return;
  struct Seed {
    const char *username, *role, *display_name, *weight, *password;
  };
  const Seed accounts[] = {
      {"admin", "boss", "老板", nullptr, config::init_password()},
      {"cangku", "warehouse", "仓管", "mid", config::init_staff_password()},
      {"chejian", "workshop", "车间", "mid", config::init_staff_password()},
      {"caiwu", "finance", "财务", "high", config::init_staff_password()},
  };
  // pwd_changed starts at 0 here, while create_user and set_password_hash write 1. Login derives
  // must_change_pwd from this column.
  auto q = s.prepare(
      "INSERT INTO users (username, password_hash, role, weight, display_name, is_active, pwd_changed, created_at) "
      "VALUES (?, ?, ?, ?, ?, 1, 0, ?)");
  for (const auto& a : accounts) {
    q.bind(1, a.username);
    q.bind(2, security::hash_password(a.password));
    q.bind(3, a.role);
    // Slot 4 is bound on each pass, to NULL for the boss, because reset keeps earlier bindings and
    // a skipped bind would reuse the weight of the row before.
    if (a.weight) q.bind(4, a.weight);
    else q.bind(4);
    q.bind(5, a.display_name);
    q.bind(6, time_util::stored_now());
    q.exec();
    q.reset();
  }
}

namespace {

struct Account {
  long long id = 0;
  std::string username, role, password_hash;
  std::optional<std::string> weight, perms, display_name;
  bool active = true;
  std::optional<long long> pwd_changed;
};

// read_account reads these by position, 0 for id to 8 for pwd_changed, so a column added or moved
// here must be matched there.
constexpr const char* kAccountColumns =
    "id, username, role, password_hash, weight, perms, display_name, is_active, pwd_changed";

std::optional<std::string> opt_text(SQLite::Statement& q, int col) {
  if (q.isColumnNull(col)) return std::nullopt;
  return q.getColumn(col).getString();
}

Account read_account(SQLite::Statement& q) {
  Account a;
  a.id = q.getColumn(0).getInt64();
  a.username = q.getColumn(1).getString();
  a.role = q.getColumn(2).getString();
  a.password_hash = q.getColumn(3).getString();
  a.weight = opt_text(q, 4);
  a.perms = opt_text(q, 5);
  a.display_name = opt_text(q, 6);
  // A NULL is_active counts as active; only a stored 0 disables the account.
  a.active = q.isColumnNull(7) || q.getColumn(7).getInt() != 0;
  if (!q.isColumnNull(8)) a.pwd_changed = q.getColumn(8).getInt64();
  return a;
}

std::optional<Account> find_by_id(db::Session& s, long long id) {
  auto q = s.prepare(std::string("SELECT ") + kAccountColumns + " FROM users WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  return read_account(q);
}

std::optional<Account> find_by_name(db::Session& s, const std::string& username) {
  auto q = s.prepare(std::string("SELECT ") + kAccountColumns + " FROM users WHERE username = ?");
  q.bind(1, username);
  if (!q.executeStep()) return std::nullopt;
  return read_account(q);
}

// The stored weight when it is a tier, else null.
json weight_json(const Account& a) {
  if (a.weight && security::is_weight(*a.weight)) return *a.weight;
  return nullptr;
}

// Ticked keys as stored: valid keys only, without "ticket", in stored order.
json listed_perms(const Account& a) {
  json out = json::array();
  if (!a.perms) return out;
  // Parsing does not throw: stored text that is broken JSON, or JSON other than an array, gives an
  // empty list, so one bad row cannot fail the whole user list.
  json ticked = json::parse(*a.perms, nullptr, false);
  if (!ticked.is_array()) return out;
  for (const auto& k : ticked)
    if (k.is_string() && k != "ticket" && security::is_perm_key(k.get<std::string>())) out.push_back(k);
  return out;
}

// Valid keys only, once each, sorted, as the stored JSON text.
std::string clean_perms(const std::vector<std::string>& keys) {
  std::vector<std::string> kept;
  for (const auto& k : keys)
    if (security::is_perm_key(k)) kept.push_back(k);
  std::sort(kept.begin(), kept.end());
  // unique drops only neighbouring repeats, so the sort has to come first: the valid keys b, a, b
  // become a, b, b and then a, b.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return json_text::ascii(json(kept));
}

std::string shown_name(const Account& a) {
  return a.display_name && !a.display_name->empty() ? *a.display_name : a.username;
}

json user_payload(const Account& a) {
  // The boss role decides first, whatever weight is stored; then a valid weight gives its label,
  // and a missing or unknown one shows as not set.
  std::string label = security::is_boss(a.role) ? "老板" : a.weight && security::is_weight(*a.weight)
                                                      ? security::weight_label(*a.weight)
                                                      : "未设置";
  return {{"id", a.id},
          {"username", a.username},
          {"display_name", a.display_name ? json(*a.display_name) : json(nullptr)},
          {"role", a.role},
          {"weight", weight_json(a)},
          {"weight_label", label},
          {"perms", listed_perms(a)},
          {"is_active", a.active}};
}

// Counts characters, not bytes, so a password of two Chinese characters is too short although it
// takes six bytes in UTF-8.
void check_password_length(const std::string& password) {
  if (text::char_count(password) < 6) throw HttpError(400, "密码至少 6 位");
}

void check_weight(const json& weight) {
  // A null weight passes, since the field may be left out; only a string that is no tier is
  // refused.
  if (weight.is_string() && !security::is_weight(weight.get<std::string>()))
    throw HttpError(400, "权重只能是 高/中/低/审计");
}

// Hashes are made before a writing session starts: 120000 iterations should not hold up other writers.
void set_password_hash(db::Session& s, long long id, const std::string& hash) {
  auto q = s.prepare("UPDATE users SET password_hash = ?, pwd_changed = 1 WHERE id = ?");
  q.bind(1, hash);
  q.bind(2, static_cast<int64_t>(id));
  q.exec();
}

// Returns a copy of the row or ends the request with 404, so callers can use the result without
// testing it.
Account existing(db::Session& s, long long id) {
  auto a = find_by_id(s, id);
  if (!a) throw HttpError(404, "账号不存在");
  return *a;
}

// Wrong passwords per account name and wrong logins per client address, made on first use from the configuration.
rate_limit::Window& wrong_by_account() {
  static rate_limit::Window w(config::get().limits.login_account);
  return w;
}
rate_limit::Window& wrong_by_address() {
  static rate_limit::Window w(config::get().limits.login_address);
  return w;
}

http::Reply login(http::Request& req) {
  auto in = http::parse_body(req, {http::required("username", Type::Str), http::required("password", Type::Str)});
  // Checked before the password, so that a locked account refuses the right one too and guessing costs no hashing.
  // The name is counted as typed, known or not, so the lock tells nothing about which names exist.
  const std::string& address = req.client_address();
  // Either window can block, and the longer wait is the one reported. The minutes are rounded up:
  // 61 seconds left reads as 2 minutes, and the text never says 0.
  const double blocked =
      std::max(wrong_by_account().seconds_blocked(in.str("username")), wrong_by_address().seconds_blocked(address));
  if (blocked > 0)
    throw HttpError(429, "密码错误次数太多，请 " + std::to_string(static_cast<long long>(std::ceil(blocked / 60))) +
                             " 分钟后再试");
  std::optional<Account> a;
  {
    // The reader lives only in this block, so no session is held open during the hashing below.
    db::Session s = db::Session::reader();
    a = find_by_name(s, in.str("username"));
  }
  // An unknown name costs the same hashing as a wrong password, so names cannot be probed by timing.
  static const std::string decoy = security::hash_password("decoy password");
  bool verified = security::verify_password(in.str("password"), a ? a->password_hash : decoy);
  // Both tests are needed: the decoy's own password verifies against the decoy hash, yet there is
  // no account behind it. The two cases share one answer and are counted alike.
  if (!a || !verified) {
    wrong_by_account().add(in.str("username"));
    wrong_by_address().add(address);
    throw HttpError(401, "账号或密码错误");
  }
  // Comes after the password check, so only someone who knows the password learns that the account
  // is disabled. Such a login is not counted as a wrong one.
  if (!a->active) throw HttpError(403, "账号已停用");
  std::string name = shown_name(*a);
  auto keys = security::resolve_perms({a->role, a->weight, a->perms});
  std::string label = security::is_boss(a->role) ? "老板" : a->weight ? security::weight_label(*a->weight) : "";
  // perms here is the resolved set of keys computed from role, weight and ticked keys, whereas
  // user_payload lists only the ticked keys as stored.
  return http::ok({{"token", security::create_token(a->username, a->role, name)},
                   {"name", name},
                   {"role", a->role},
                   {"weight", weight_json(*a)},
                   {"weight_label", label},
                   {"perms", json(std::vector<std::string>(keys.begin(), keys.end()))},
                   {"must_change_pwd", security::on_initial_password(a->pwd_changed)}});
}

http::Reply me(http::Request& req) {
  CurrentUser u = security::get_user_before_password_change(req);
  return http::ok({{"name", u.name},
                   {"role", u.role},
                   {"weight", u.weight ? json(*u.weight) : json(nullptr)},
                   {"perms", u.perms}});
}

http::Reply list_users(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  auto q = s.prepare(std::string("SELECT ") + kAccountColumns + " FROM users ORDER BY id");
  json out = json::array();
  while (q.executeStep()) out.push_back(user_payload(read_account(q)));
  return http::ok(out);
}

http::Reply create_user(http::Request& req) {
  CurrentUser u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可建账号");
  auto in = http::parse_body(req, {http::required("username", Type::Str).up_to(50),
                                   http::required("password", Type::Str), http::optional("weight", Type::Str, "low"),
                                   http::required("display_name", Type::Str).up_to(50),
                                   http::optional("perms", Type::StrList)});
  check_weight(in.raw("weight"));
  check_password_length(in.str("password"));
  // A blank name would still be an account that can log in, under a name nobody can see.
  const std::string username = text::trim(in.str("username"));
  if (username.empty()) throw HttpError(400, "用户名不能为空");
  const std::string hash = security::hash_password(in.str("password"));
  db::Session s = db::Session::writer();
  // Looks for the trimmed name, the same text that is inserted, so " anna " is refused when "anna"
  // exists. The role is always 'staff'; this handler cannot create a boss.
  if (find_by_name(s, username)) throw HttpError(400, "账号已存在");
  auto q = s.prepare(
      "INSERT INTO users (username, password_hash, role, weight, perms, display_name, is_active, pwd_changed, "
      "created_at) VALUES (?, ?, 'staff', ?, ?, ?, 1, 1, ?)");
  q.bind(1, username);
  q.bind(2, hash);
  if (auto w = in.opt_str("weight")) q.bind(3, *w);
  else q.bind(3);
  // NULL, for no list given, stays distinct from an empty list, which is stored as an empty JSON
  // array.
  if (in.is_null("perms")) q.bind(4);
  else q.bind(4, clean_perms(in.str_list("perms")));
  q.bind(5, in.str("display_name"));
  q.bind(6, time_util::stored_now());
  q.exec();
  s.commit();
  return http::ok_message("账号已创建");
}

// Changes only the fields that are given. All updates share one writer session and one commit at
// the end, so a refusal on the way, such as a short password, is thrown before anything is
// committed.
http::Reply update_user(http::Request& req) {
  CurrentUser u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可编辑账号");
  long long uid = req.path_int("uid");
  auto in = http::parse_body(req, {http::optional("display_name", Type::Str).up_to(50),
                                   http::optional("weight", Type::Str),
                                   http::optional("password", Type::Str), http::optional("perms", Type::StrList)});
  auto password = in.opt_str("password");
  std::string hash;
  // Hashed before the writer opens. For a short password the hash stays empty, and
  // check_password_length below throws before it could be stored.
  if (password && text::char_count(*password) >= 6) hash = security::hash_password(*password);
  db::Session s = db::Session::writer();
  Account a = existing(s, uid);
  if (security::is_boss(a.role)) throw HttpError(400, "老板账号不用改权重");
  check_weight(in.raw("weight"));
  // A blank name is ignored rather than refused, so the stored name stays.
  if (auto name = in.opt_str("display_name"); name && !text::trim(*name).empty()) {
    auto q = s.prepare("UPDATE users SET display_name = ? WHERE id = ?");
    q.bind(1, text::trim(*name));
    q.bind(2, static_cast<int64_t>(uid));
    q.exec();
  }
  if (auto w = in.opt_str("weight")) {
    auto q = s.prepare("UPDATE users SET weight = ? WHERE id = ?");
    q.bind(1, *w);
    q.bind(2, static_cast<int64_t>(uid));
    q.exec();
  }
  // A given list replaces the stored one as a whole; an empty list clears the ticked keys, while
  // null leaves them alone.
  if (!in.is_null("perms")) {
    auto q = s.prepare("UPDATE users SET perms = ? WHERE id = ?");
    q.bind(1, clean_perms(in.str_list("perms")));
    q.bind(2, static_cast<int64_t>(uid));
    q.exec();
  }
  // An empty password means no change, so a form may send the field blank; one to five characters
  // are refused.
  if (password && !password->empty()) {
    check_password_length(*password);
    set_password_hash(s, uid, hash);
  }
  s.commit();
  return http::ok_message("账号已更新");
}

http::Reply toggle_user(http::Request& req) {
  CurrentUser u = security::require(req, "read");
  long long uid = req.path_int("uid");
  security::require_role(u, {security::Role::Boss}, "仅老板可停用账号");
  db::Session s = db::Session::writer();
  Account a = existing(s, uid);
  // Compares the row's username with the name in the caller's token, so bosses cannot lock
  // themselves out.
  if (a.username == u.sub) throw HttpError(400, "不能停用自己当前登录的账号");
  auto q = s.prepare("UPDATE users SET is_active = ? WHERE id = ?");
  // Flips the state read above in this session. The reply uses that same old state: an account
  // that was active is reported as disabled.
  q.bind(1, a.active ? 0 : 1);
  q.bind(2, static_cast<int64_t>(uid));
  q.exec();
  s.commit();
  return http::ok_message(a.active ? "已停用" : "已启用");
}

http::Reply delete_user(http::Request& req) {
  CurrentUser u = security::require(req, "read");
  long long uid = req.path_int("uid");
  security::require_role(u, {security::Role::Boss}, "仅老板可删除账号");
  db::Session s = db::Session::writer();
  Account a = existing(s, uid);
  if (security::is_boss(a.role)) throw HttpError(400, "老板账号不能删除");
  // Deleting takes two steps: toggle_user has to disable the account first, so a single request
  // cannot remove one in use.
  if (a.active) throw HttpError(400, "请先停用，再删除");
  auto q = s.prepare("DELETE FROM users WHERE id = ?");
  q.bind(1, static_cast<int64_t>(uid));
  q.exec();
  s.commit();
  // The row is gone by now, so the audit entry and the reply take their names from the copy read
  // before the delete. The entry needs the second commit.
  std::string name = shown_name(a);
  services::audit(s, u.name, "删除账号", name + "（" + a.username + "）");
  s.commit();
  return http::ok_message("账号「" + name + "」已彻底删除");
}

http::Reply reset_password(http::Request& req) {
  CurrentUser u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可改密码");
  long long uid = req.path_int("uid");
  auto in = http::parse_body(req, {http::required("password", Type::Str)});
  check_password_length(in.str("password"));
  const std::string hash = security::hash_password(in.str("password"));
  db::Session s = db::Session::writer();
  // Called only for its 404: an UPDATE on an unknown id changes no row and raises no error, so the
  // reply would claim success.
  existing(s, uid);
  set_password_hash(s, uid, hash);
  s.commit();
  return http::ok_message("密码已重置");
}

http::Reply my_password(http::Request& req) {
  CurrentUser u = security::get_user_before_password_change(req);
  auto in = http::parse_body(req, {http::required("password", Type::Str)});
  std::optional<Account> a;
  {
    // Closed before the verification and the hashing below, both slow; the writer opens only once
    // the new hash is ready.
    db::Session s = db::Session::reader();
    a = find_by_name(s, u.sub);
  }
  if (!a) throw HttpError(404, "账号不存在");
  check_password_length(in.str("password"));
  // Hashes are compared through verify_password, not as text. The check also keeps an account on
  // its initial password from setting that same one again and so counting as changed.
  if (security::verify_password(in.str("password"), a->password_hash))
    throw HttpError(400, "新密码不能和原密码一样");
  const std::string hash = security::hash_password(in.str("password"));
  db::Session s = db::Session::writer();
  set_password_hash(s, a->id, hash);
  s.commit();
  return http::ok_message("密码已修改");
}

}  // namespace

// The {uid} segment is what the handlers read with path_int("uid"), so the two names must stay the
// same.
void routes(http::Router& r) {
  r.post("/api/auth/login", login);
  r.get("/api/auth/me", me);
  r.get("/api/auth/users", list_users);
  r.post("/api/auth/users", create_user);
  r.put("/api/auth/users/{uid}", update_user);
  r.post("/api/auth/users/{uid}/toggle", toggle_user);
  r.del("/api/auth/users/{uid}", delete_user);
  r.post("/api/auth/users/{uid}/password", reset_password);
  r.post("/api/auth/my-password", my_password);
}

}  // namespace pellory::modules::auth
