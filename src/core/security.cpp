/*
 * Hashes passwords, signs and checks login tokens, and turns an account row into the permissions a
 * request may use. A request passes from its Authorization header through decode_token to a fresh
 * lookup in users, then through resolve_perms into a CurrentUser, and require puts the audit and
 * permission checks on top. Permissions and weight come from the row on each request, so a change
 * to them takes effect without a new token. Tokens are signed with the configured secret_key, so
 * changing that key invalidates the tokens already issued.
 */
#include "core/security.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/crypto.h"
#include "core/http/errors.h"
#include "core/json_text.h"

namespace pellory::security {

using json = nlohmann::ordered_json;
using http::HttpError;

// "read", "deliver" and "*" are granted by the tables below but are not in this list, so
// resolve_perms drops them when they appear among ticked keys.
const std::vector<std::string>& PERM_KEYS() {
  static const std::vector<std::string> keys = {"master", "material", "production", "loss", "outbound",
                                                "bucket", "stock",    "payment",    "ticket", "report",
                                                "cost",   "labor",    "shop",       "fx"};
  return keys;
}

bool is_perm_key(const std::string& key) {
  const auto& keys = PERM_KEYS();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// weight and perms may be NULL, which resolve_perms takes as not set and passes over for the next
// source. The unique index means current_user's lookup by username finds at most one row.
db::Table users_table() {
  return {"users",
          "CREATE TABLE IF NOT EXISTS users ("
          "id INTEGER NOT NULL PRIMARY KEY, "
          "username VARCHAR(50) NOT NULL, "
          "password_hash VARCHAR(200) NOT NULL, "
          "role VARCHAR(20) NOT NULL DEFAULT 'warehouse', "
          "weight VARCHAR(10), "
          "perms TEXT, "
          "display_name VARCHAR(50), "
          "is_active INTEGER DEFAULT 1, "
          "pwd_changed INTEGER DEFAULT 1, "
          "created_at DATETIME)",
          {"CREATE UNIQUE INDEX IF NOT EXISTS ix_users_username ON users (username)"},
          {"perms", "weight", "pwd_changed"}};
}

namespace {

// The audit tier holds the same keys as the high one; what keeps it read-only is the method check
// in require, so can() alone does not tell the two apart.
const std::map<std::string, std::vector<std::string>>& weight_perms() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"high", PERM_KEYS()},
      {"mid", {"read", "stock", "bucket", "payment", "outbound"}},
      {"low", {"read", "bucket", "outbound"}},
      {"audit", PERM_KEYS()},
  };
  return m;
}

const std::map<std::string, std::vector<std::string>>& role_perms() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"boss", {"*"}},
      {"workshop", {"loss", "read", "labor", "material", "production"}},
      {"warehouse", {"read", "bucket", "master", "material", "outbound", "production"}},
      {"finance", {"read", "ticket", "payment"}},
      {"driver", {"read", "deliver"}},
  };
  return m;
}

// Adds the keys that others imply: payment brings ticket, and read is granted to everyone. The mid
// tier's five keys thus become six.
std::set<std::string> with_read(std::set<std::string> keys) {
  if (keys.count("payment")) keys.insert("ticket");
  keys.insert("read");
  return keys;
}

// Seconds since the system clock's epoch, the scale that a token's exp is written in and compared
// on.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "BEARER abc" gives "abc", as the scheme is matched in any case. A header without a space or with
// another scheme gives empty text, which current_user answers with 401.
std::string bearer_token(const http::Request& req) {
  std::string h = req.header("Authorization");
  auto sp = h.find(' ');
  if (sp == std::string::npos) return {};
  std::string scheme = h.substr(0, sp);
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return {};
  return h.substr(sp + 1);
}

}  // namespace

std::string weight_label(const std::string& weight) {
  static const std::map<std::string, std::string> labels = {
      {"high", "高权重"}, {"mid", "中权重"}, {"low", "低权重"}, {"audit", "审计"}};
  auto it = labels.find(weight);
  return it == labels.end() ? std::string() : it->second;
}

// Goes by weight_perms and not by the labels, so a new tier has to be added to both maps.
bool is_weight(const std::string& weight) { return weight_perms().count(weight) > 0; }

// The result is "salt$hash": a generated salt is 8 random bytes as 16 hex digits, and the hash is
// 32 bytes as 64, 81 characters together. The salt goes into the derivation as its text, not as
// decoded bytes. The iteration count is not stored, so changing kIterations makes existing
// passwords fail to verify.
std::string hash_password(const std::string& password, const std::string& salt_in) {
  std::string salt = salt_in.empty() ? crypto::to_hex(crypto::random_bytes(8)) : salt_in;
  return salt + "$" + crypto::to_hex(crypto::pbkdf2_sha256(password, salt, kIterations, 32));
}

// Hashes the attempt again with the salt before the "$" and compares the whole string. Stored text
// without a "$" never matches, because a computed hash has one.
bool verify_password(const std::string& password, const std::optional<std::string>& stored) {
  if (!stored) return false;
  auto dollar = stored->find('$');
  std::string salt = dollar == std::string::npos ? *stored : stored->substr(0, dollar);
  return crypto::equal_constant_time(hash_password(password, salt), *stored);
}

std::string create_token(const std::string& username, const std::string& role, const std::string& name, int hours) {
  long long now = static_cast<long long>(now_seconds());
  std::string header = crypto::base64url(json_text::ascii(json{{"alg", "HS256"}, {"typ", "JWT"}}));
  // With 12 hours exp lies 43200 seconds ahead. The signature covers the encoded header and
  // payload exactly as sent, so decode_token can check it without encoding anything again.
  std::string payload = crypto::base64url(json_text::ascii(
      json{{"sub", username}, {"role", role}, {"name", name}, {"exp", now + static_cast<long long>(hours) * 3600}}));
  std::string signing = header + "." + payload;
  return signing + "." + crypto::base64url(crypto::hmac_sha256(config::get().secret_key, signing));
}

Payload decode_token(const std::string& token) {
  const HttpError invalid(401, "登录状态无效，请重新登录");
  auto d1 = token.find('.');
  // A missing first dot carries over into d2, so one test catches both. Exactly two dots pass:
  // "a.b" and "a.b.c.d" are refused.
  auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) throw invalid;
  std::string signing = token.substr(0, d2);
  // The signature is checked before the payload is decoded, so the JSON parser sees only text
  // signed with this key.
  std::string expected = crypto::base64url(crypto::hmac_sha256(config::get().secret_key, signing));
  if (!crypto::equal_constant_time(expected, token.substr(d2 + 1))) throw invalid;
  std::string raw;
  if (!crypto::base64url_decode(token.substr(d1 + 1, d2 - d1 - 1), raw)) throw invalid;
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in the same 401.
  json p = json::parse(raw, nullptr, false);
  if (!p.is_object()) throw invalid;
  Payload out;
  auto text = [&](const char* k) { return p.contains(k) && p[k].is_string() ? p[k].get<std::string>() : ""; };
  out.sub = text("sub");
  out.role = text("role");
  out.name = text("name");
  // A missing or non-numeric exp becomes 0, which the next check treats as long expired.
  out.exp = p.contains("exp") && p["exp"].is_number() ? p["exp"].get<double>() : 0.0;
  if (out.exp < now_seconds()) throw HttpError(401, "登录已过期，请重新登录");
  return out;
}

// The first source that yields something wins: the boss role, then ticked keys, then the weight
// tier, then the role. Ticked keys replace the tier's and are not added to them.
std::set<std::string> resolve_perms(const AccountPerms& account) {
  if (is_boss(account.role)) return {"*"};
  if (account.perms && !account.perms->empty()) {
    json ticked = json::parse(*account.perms, nullptr, false);
    std::set<std::string> keys;
    if (ticked.is_array())
      for (const auto& k : ticked)
        if (k.is_string() && is_perm_key(k.get<std::string>())) keys.insert(k.get<std::string>());
    // Ticks of ["fx", "nope"] give fx and read. An empty list, broken JSON or only unknown keys
    // fall through to the weight, so clearing the ticks does not leave the account without
    // permissions.
    if (!keys.empty()) return with_read(std::move(keys));
  }
  if (account.weight) {
    auto it = weight_perms().find(*account.weight);
    if (it != weight_perms().end()) return with_read({it->second.begin(), it->second.end()});
  }
  auto it = role_perms().find(account.role);
  // A role without an entry still gets read.
  if (it == role_perms().end()) return with_read({});
  return with_read({it->second.begin(), it->second.end()});
}

// binary_search needs perms in sorted order, which current_user provides by filling it from a
// std::set.
bool CurrentUser::can(const std::string& action) const {
  return std::binary_search(perms.begin(), perms.end(), "*") ||
         std::binary_search(perms.begin(), perms.end(), action);
}

bool is_boss(const std::string& role) { return role == "boss"; }
bool is_boss(const CurrentUser& user) { return is_boss(user.role); }
// An account without a weight compares unequal to each tier name, so it is neither high nor mid or
// low; the same goes for audit.
bool is_high(const CurrentUser& user) { return user.weight == std::optional<std::string>("high"); }
bool is_mid_or_low(const CurrentUser& user) { return user.weight == "mid" || user.weight == "low"; }

// One matching role is enough. The boss is not let in implicitly: the list has to name Role::Boss,
// or Role::High for a boss with that weight. An empty list refuses everyone.
void require_role(const CurrentUser& user, std::initializer_list<Role> roles, const std::string& text) {
  for (Role r : roles) {
    if (r == Role::Boss && is_boss(user)) return;
    if (r == Role::High && is_high(user)) return;
    if (r == Role::Warehouse && user.role == "warehouse") return;
    if (r == Role::Finance && user.role == "finance") return;
  }
  throw HttpError(403, text);
}

bool on_initial_password(const std::optional<long long>& pwd_changed) { return !pwd_changed || *pwd_changed == 0; }

namespace {

CurrentUser current_user(const http::Request& req, bool initial_password_allowed) {
  std::string token = bearer_token(req);
  if (token.empty()) throw HttpError(401, "请先登录");
  Payload p = decode_token(token);
  AccountPerms account;
  {
    db::Session s = db::Session::reader();
    // Looked up on each request, so disabling or deleting an account shuts it out even while its
    // token has not expired.
    auto q = s.prepare("SELECT role, weight, perms, is_active, pwd_changed FROM users WHERE username = ?");
    q.bind(1, p.sub);
    // A NULL is_active reads as active, as it does at login.
    if (!q.executeStep() || (!q.isColumnNull(3) && q.getColumn(3).getInt() == 0))
      throw HttpError(401, "账号已停用，请联系管理员");
    std::optional<long long> pwd_changed;
    if (!q.isColumnNull(4)) pwd_changed = q.getColumn(4).getInt64();
    // Comes after the active check, so a disabled account gets the 401 whatever its password
    // state.
    if (!initial_password_allowed && on_initial_password(pwd_changed)) throw HttpError(403, "请先修改初始密码");
    account.role = q.getColumn(0).getString();
    if (!q.isColumnNull(1)) account.weight = q.getColumn(1).getString();
    if (!q.isColumnNull(2)) account.perms = q.getColumn(2).getString();
  }
  auto keys = resolve_perms(account);
  // Initialised by position, so the values must follow the field order of CurrentUser.
  return CurrentUser{p.sub, p.role, p.name, p.exp, {keys.begin(), keys.end()}, account.weight};
}

}  // namespace

CurrentUser get_current_user(const http::Request& req) { return current_user(req, false); }

CurrentUser get_user_before_password_change(const http::Request& req) { return current_user(req, true); }

CurrentUser require(const http::Request& req, const std::string& action) {
  CurrentUser user = get_current_user(req);
  const std::string& m = req.method();
  // Goes by the HTTP method alone, so an endpoint that changes data must not be served under GET.
  // It applies before the permission check and whatever the role, even to a boss with the audit
  // weight.
  if (user.weight == std::optional<std::string>("audit") && m != "GET" && m != "HEAD" && m != "OPTIONS")
    throw HttpError(403, "审计账号只读，不能修改");
  if (!user.can(action)) throw HttpError(403, "当前账号无权执行此操作");
  return user;
}

}  // namespace pellory::security
