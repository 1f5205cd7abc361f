// Accounts, sign-in tokens and permissions over real HTTP, with the stored rows checked in the database file.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "fixtures.h"

using namespace pellory::testing;

namespace {

const std::string kBossPassword = "qelmo482";
// Shared by the ready-made accounts caiwu, cangku and chejian. StoredPasswordHashes relies on this
// to show that equal passwords get different hashes.
const std::string kStaffPassword = "580274";
// The Perm suite gives this to its server as KF_SECRET_KEY, and sign() uses it by default, so both
// sides produce the same signatures.
const std::string kSecret = "known-test-secret";
// The 14 keys of the top tiers, plus "read".
const std::vector<std::string> kEverything = {"bucket", "cost", "fx", "labor", "loss", "master", "material",
                                              "outbound", "payment", "production", "read", "report", "shop",
                                              "stock", "ticket"};

// One column of the account's row as stored, null as nullopt.
std::optional<std::string> stored(const Server& s, const std::string& username, const std::string& column) {
  // Reads the file directly, because the API does not show columns such as password_hash and
  // pwd_changed.
  auto db = open_db(s.data_dir(), SQLite::OPEN_READONLY);
  // A placeholder cannot stand for a column name, so the name is joined into the text; callers
  // pass fixed names.
  SQLite::Statement q(db, "SELECT " + column + " FROM users WHERE username = ?");
  q.bind(1, username);
  // A missing row gives nullopt just as a NULL does, so a mistyped username looks like an empty
  // column.
  if (!q.executeStep() || q.isColumnNull(0)) return std::nullopt;
  return q.getColumn(0).getString();
}

// The account's element of the account list (null when it is not listed).
json listed(const Server& s, const std::string& token, const std::string& username) {
  const json users = s.get("/api/auth/users", token).body["data"];
  for (const auto& u : users)
    if (u["username"] == username) return u;
  return nullptr;
}

// Looks the id up by name, since the server assigns it: id 7 with the tail "/toggle" gives
// /api/auth/users/7/toggle. The account must be listed, and the token must be allowed to read the
// list.
std::string uid_path(const Server& s, const std::string& token, const std::string& username,
                     const std::string& tail = "") {
  return "/api/auth/users/" + listed(s, token, username)["id"].dump() + tail;
}

// ASSERT_EQ leaves only this helper, not the test that called it, so after a failed creation the
// test goes on and reports further failures.
void create(const Server& s, const std::string& boss, json body) {
  auto a = s.post("/api/auth/users", body, boss);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "账号已创建");
}

std::string b64url(const std::string& in) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // Four input bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // The returned length leaves out the NUL. For four bytes it is 8, and stripping the two padding
  // signs leaves 6 characters.
  out.resize(n);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string b64url_decode(std::string in) {
  for (auto& c : in) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Restores the padding that the encoder dropped: 6 characters need 2 signs, while 8 need none.
  size_t pad = (4 - in.size() % 4) % 4;
  in.append(pad, '=');
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // EVP_DecodeBlock counts padding as zero bytes, so those are cut off: 8 characters with 2 signs
  // decode to 6 bytes, of which 4 are real. Input that cannot be decoded gives an empty string.
  out.resize(n < 0 ? 0 : n - pad);
  return out;
}

std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  // Returns the raw 32 bytes. The explicit length matters, because a digest may contain zero
  // bytes.
  return std::string(reinterpret_cast<char*>(md), len);
}

// The spaces are part of the signed text. TokenIsSignedAsciiJson compares the encoded header
// exactly, so reformatting this string would break it.
const std::string kTokenHeader = R"({"alg": "HS256", "typ": "JWT"})";

// The signature covers the encoded header and payload with the dot between them. The payload is
// taken as it comes, so a test can also sign text that is not JSON.
std::string sign(const std::string& payload, const std::string& key = kSecret) {
  std::string signing = b64url(kTokenHeader) + "." + b64url(payload);
  return signing + "." + b64url(hmac_sha256(key, signing));
}

long long now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string admin_payload(long long exp) {
  return R"({"sub": "admin", "role": "boss", "name": "\u8001\u677f", "exp": )" + std::to_string(exp) + "}";
}

// Two lower-case digits for each byte, high half first: 0xA7 becomes "a7".
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Most checks run against one server; each test makes the accounts it changes.
class Accounts : public ::testing::Test {
 protected:
  // Runs once before the first test. The server and both tokens are shared, so whatever a test
  // does to admin or caiwu is still there for the tests after it.
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", kBossPassword);
    staff = server->login("caiwu", kStaffPassword);
  }
  static void TearDownTestSuite() { delete server; }
  static Server* server;
  static std::string boss, staff;
};
Server* Accounts::server = nullptr;
std::string Accounts::boss, Accounts::staff;

TEST_F(Accounts, LoginAnswersAndRefusals) {
  auto a = server->post("/api/auth/login", {{"username", "caiwu"}, {"password", kStaffPassword}});
  ASSERT_EQ(a.status, 200) << a.text;
  json d = a.body["data"];
  EXPECT_EQ(d["name"], "财务");
  EXPECT_EQ(d["role"], "finance");
  EXPECT_EQ(d["weight"], "high");
  EXPECT_EQ(d["weight_label"], "高权重");
  // The high tier decides here, not the finance role, which on its own gives only payment, read
  // and ticket.
  EXPECT_EQ(d["perms"], json(kEverything));
  EXPECT_EQ(d["must_change_pwd"], false);  // changed by the suite's login; OwnPasswordChange has a first login

  auto me = server->get("/api/auth/me", boss);
  // Compares the raw text, which also fixes the order of members and the absence of spaces. The
  // boss holds "*" in place of a list of keys.
  EXPECT_EQ(me.text, R"({"code":200,"data":{"name":"老板","role":"boss","weight":null,"perms":["*"]}})");

  create(*server, boss, {{"username", "sleeper"}, {"password", "sleeper1"}, {"display_name", "睡"}});
  // New accounts are active, so the first toggle switches this one off.
  ASSERT_EQ(server->post(uid_path(*server, boss, "sleeper", "/toggle"), nullptr, boss).body["message"], "已停用");

  struct Case { json body; int status; std::string detail; };
  // The last two rows show that a disabled account is named as such only when the password is
  // right. With a wrong one the answer equals that for an unknown name.
  for (const auto& c : std::vector<Case>{
           {{{"username", "nobody"}, {"password", "whatever1"}}, 401, "账号或密码错误"},
           {{{"username", "caiwu"}, {"password", "wrong-one"}}, 401, "账号或密码错误"},
           {{{"username", "sleeper"}, {"password", "sleeper1"}}, 403, "账号已停用"},
           {{{"username", "sleeper"}, {"password", "wrong-one"}}, 401, "账号或密码错误"},
       })
    expect_refused(server->post("/api/auth/login", c.body), c.status, c.detail, c.body.dump());

  auto missing = server->post("/api/auth/login", {{"password", "x"}});
  EXPECT_EQ(missing.status, 422);
  // rfind with position 0 tests only the start of the text: the message must begin with the name
  // of the missing field.
  EXPECT_EQ(missing.body["detail"].get<std::string>().rfind("username：", 0), 0u) << missing.text;
}

// Several bodies carry more than one fault, and the answer shows which check comes first: sign-in,
// boss role, tier, password length, then the taken name. The password of five Chinese characters
// is 15 bytes in UTF-8 and is still too short, so characters are counted, not bytes.
TEST_F(Accounts, CreateRefusalsInOrder) {
  struct Case { std::string token; json body; int status; std::string detail; };
  const json fine = {{"username", "newbie"}, {"password", "secret1"}, {"display_name", "新人"}};
  // Works on a copy of the valid body, so each case differs only in the members it names.
  auto with = [&](json patch) { json b = fine; b.update(patch); return b; };
  for (const auto& c : std::vector<Case>{
           {"", fine, 401, "请先登录"},
           {staff, with({{"weight", "bogus"}, {"password", "1"}, {"username", "caiwu"}}), 403, "仅老板可建账号"},
           {boss, with({{"weight", "bogus"}, {"password", "1"}, {"username", "caiwu"}}), 400, "权重只能是 高/中/低/审计"},
           {boss, with({{"weight", "mid"}, {"password", "12345"}, {"username", "caiwu"}}), 400, "密码至少 6 位"},
           {boss, with({{"password", "中文密码五"}}), 400, "密码至少 6 位"},
           {boss, with({{"username", "caiwu"}}), 400, "账号已存在"},
       })
    expect_refused(server->post("/api/auth/users", c.body, c.token), c.status, c.detail, c.body.dump());

  json no_name = fine;
  no_name.erase("display_name");
  auto a = server->post("/api/auth/users", no_name, boss);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"].get<std::string>().rfind("display_name：", 0), 0u) << a.text;
  // The refused bodies that used this name must not have left an account behind.
  EXPECT_TRUE(listed(*server, boss, "newbie").is_null());
}

TEST_F(Accounts, CreateCleansKeysAndDefaultsTheTier) {
  create(*server, boss,
         {{"username", "ticker"}, {"password", "secret1"}, {"display_name", "票务"},
          {"perms", {"ticket", "payment", "nope", "payment"}}});
  // From ticket, payment, nope, payment the unknown key is dropped, the repeated one is kept once
  // and the rest is sorted.
  EXPECT_EQ(stored(*server, "ticker", "perms"), R"(["payment", "ticket"])");
  EXPECT_EQ(stored(*server, "ticker", "role"), "staff");
  // A password set by the boss at creation counts as changed, so the first login below does not
  // ask for a new one.
  EXPECT_EQ(stored(*server, "ticker", "pwd_changed"), "1");
  json row = listed(*server, staff, "ticker");
  // The id depends on which accounts were made before, so it is removed before the whole row is
  // compared.
  row.erase("id");
  // No weight was sent, and the tier became low. The list shows payment alone although ticket is
  // stored beside it; the login below returns both and adds read.
  EXPECT_EQ(row, json::parse(R"({"username":"ticker","display_name":"票务","role":"staff","weight":"low",
                                 "weight_label":"低权重","perms":["payment"],"is_active":true})"));
  auto login = server->post("/api/auth/login", {{"username", "ticker"}, {"password", "secret1"}});
  EXPECT_EQ(login.body["data"]["perms"], json({"payment", "read", "ticket"}));
  EXPECT_EQ(login.body["data"]["must_change_pwd"], false);

  // Explicitly no tier and no keys: the list says so, the login label is empty, and the account only reads.
  create(*server, boss, {{"username", "plain"}, {"password", "密码六位字符"}, {"display_name", "素"}, {"weight", nullptr}});
  // A weight sent as null is stored as NULL, whereas the account above, which left it out, got
  // low. The password here has exactly six characters, the shortest accepted length.
  EXPECT_EQ(stored(*server, "plain", "weight"), std::nullopt);
  EXPECT_EQ(stored(*server, "plain", "perms"), std::nullopt);
  EXPECT_EQ(listed(*server, boss, "plain")["weight_label"], "未设置");
  auto plain = server->post("/api/auth/login", {{"username", "plain"}, {"password", "密码六位字符"}});
  ASSERT_EQ(plain.status, 200) << plain.text;
  EXPECT_EQ(plain.body["data"]["weight"], nullptr);
  EXPECT_EQ(plain.body["data"]["weight_label"], "");
  EXPECT_EQ(plain.body["data"]["perms"], json({"read"}));

  auto users = server->get("/api/auth/users", staff).body["data"];
  EXPECT_EQ(users[0]["username"], "admin");
  EXPECT_EQ(users[0]["weight_label"], "老板");
  // Starts at 1 to compare each account with the one before it, so ids must rise strictly through
  // the whole list, with admin in front.
  for (size_t i = 1; i < users.size(); ++i) EXPECT_LT(users[i - 1]["id"], users[i]["id"]);
}

TEST_F(Accounts, UpdateRefusalsSaveNothing) {
  create(*server, boss,
         {{"username", "keeper"}, {"password", "keeper1"}, {"display_name", "守"}, {"perms", {"bucket"}}});
  const json before = listed(*server, boss, "keeper");
  // The list does not show the hash, so it is kept separately to prove that a refused password
  // changed nothing.
  const auto hash = stored(*server, "keeper", "password_hash");
  const std::string path = uid_path(*server, boss, "keeper");

  struct Case { std::string token, path; json body; int status; std::string detail; };
  // Unknown and boss accounts are refused before the tier is looked at, as their bogus weight
  // shows. The last two rows pair valid changes with one bad value, so a handler that saved as it
  // went would leave the new name or tier behind.
  for (const auto& c : std::vector<Case>{
           {staff, path, {{"weight", "high"}}, 403, "仅老板可编辑账号"},
           {boss, "/api/auth/users/99999", {{"weight", "bogus"}}, 404, "账号不存在"},
           {boss, uid_path(*server, boss, "admin"), {{"weight", "bogus"}}, 400, "老板账号不用改权重"},
           {boss, path, {{"display_name", "改"}, {"weight", "bogus"}}, 400, "权重只能是 高/中/低/审计"},
           {boss, path, {{"display_name", "改"}, {"weight", "high"}, {"perms", {"fx"}}, {"password", "12345"}},
            400, "密码至少 6 位"},
       })
    expect_refused(server->call("PUT", c.path, c.body, c.token), c.status, c.detail, c.path + " " + c.body.dump());

  // An id that is not a number fails as a 422 naming uid, before any account is looked up.
  auto bad_id = server->call("PUT", "/api/auth/users/abc", {{"weight", "high"}}, boss);
  EXPECT_EQ(bad_id.status, 422);
  EXPECT_EQ(bad_id.body["detail"].get<std::string>().rfind("uid：", 0), 0u) << bad_id.text;

  // Compares the complete listed row, so a partial save of any shown member fails here.
  EXPECT_EQ(listed(*server, boss, "keeper"), before);
  EXPECT_EQ(stored(*server, "keeper", "password_hash"), hash);
}

TEST_F(Accounts, UpdateAppliesEachMember) {
  create(*server, boss,
         {{"username", "editee"}, {"password", "editee1"}, {"display_name", "旧名"}, {"perms", {"bucket"}}});
  // Taken before the update on purpose: the checks below show what an already issued token keeps
  // and what it takes from the stored account.
  const std::string token = server->login("editee", "editee1");
  const std::string path = uid_path(*server, boss, "editee");

  // Covers three rules in one request: spaces around the name are trimmed, the tier changes, and
  // an empty key list replaces the old one.
  auto a = server->call("PUT", path, {{"display_name", "  新名  "}, {"weight", "high"}, {"perms", json::array()}}, boss);
  EXPECT_EQ(a.body["message"], "账号已更新") << a.text;
  json row = listed(*server, boss, "editee");
  EXPECT_EQ(row["display_name"], "新名");
  EXPECT_EQ(row["weight"], "high");
  EXPECT_EQ(row["perms"], json::array());
  // An empty list is stored as "[]", not as NULL. It grants nothing by itself, so the keys come
  // from the high tier, which is why the token below holds everything.
  EXPECT_EQ(stored(*server, "editee", "perms"), "[]");
  // The token keeps the name of its login; the keys follow the account at once.
  auto me = server->get("/api/auth/me", token).body["data"];
  EXPECT_EQ(me["name"], "旧名");
  EXPECT_EQ(me["perms"], json(kEverything));

  const auto hash = stored(*server, "editee", "password_hash");
  // A blank name and an empty password mean no change: the request succeeds, and both the name and
  // the hash stay as they were.
  EXPECT_EQ(server->call("PUT", path, {{"display_name", "   "}, {"password", ""}}, boss).status, 200);
  EXPECT_EQ(listed(*server, boss, "editee")["display_name"], "新名");
  EXPECT_EQ(stored(*server, "editee", "password_hash"), hash);

  EXPECT_EQ(server->call("PUT", path, {{"password", "another1"}}, boss).status, 200);
  // The old password has to stop working, which a check of the new one alone would not show.
  expect_refused(server->post("/api/auth/login", {{"username", "editee"}, {"password", "editee1"}}), 401,
                 "账号或密码错误", "old password");
  auto login = server->post("/api/auth/login", {{"username", "editee"}, {"password", "another1"}});
  EXPECT_EQ(login.body["data"]["name"], "新名");
  EXPECT_EQ(login.body["data"]["must_change_pwd"], false);
}

TEST_F(Accounts, ToggleStopsTokensAtOnce) {
  create(*server, boss, {{"username", "toggled"}, {"password", "toggled1"}, {"display_name", "切"}});
  const std::string token = server->login("toggled", "toggled1");
  const std::string path = uid_path(*server, boss, "toggled", "/toggle");

  struct Case { std::string token, path; int status; std::string detail; };
  // The rows run from missing rights over an unknown id to the boss's own account, which cannot be
  // switched off.
  for (const auto& c : std::vector<Case>{
           {staff, path, 403, "仅老板可停用账号"},
           {boss, "/api/auth/users/99999/toggle", 404, "账号不存在"},
           {boss, uid_path(*server, boss, "admin", "/toggle"), 400, "不能停用自己当前登录的账号"},
       })
    expect_refused(server->post(c.path, nullptr, c.token), c.status, c.detail, c.path);
  EXPECT_EQ(server->post("/api/auth/users/abc/toggle", nullptr, boss).status, 422);

  EXPECT_EQ(server->post(path, nullptr, boss).body["message"], "已停用");
  EXPECT_EQ(listed(*server, boss, "toggled")["is_active"], false);
  // The token is neither expired nor altered. The refusal comes from the stored flag, which is
  // read on each request, and so the same token works again two lines further on.
  expect_refused(server->get("/api/auth/me", token), 401, "账号已停用，请联系管理员", "disabled token");
  EXPECT_EQ(server->post(path, nullptr, boss).body["message"], "已启用");
  EXPECT_EQ(server->get("/api/auth/me", token).status, 200);
}

// An account whose is_active is NULL (rows written by older versions or by hand) is active everywhere.
TEST_F(Accounts, NullActiveFlagReadsAsActive) {
  create(*server, boss, {{"username", "nullflag"}, {"password", "nullflag1"}, {"display_name", "空"}});
  {
    auto db = open_db(server->data_dir());
    // Written straight into the file to get a NULL into the column. The block closes this
    // connection before the server is used again.
    db.exec("UPDATE users SET is_active = NULL WHERE username = 'nullflag'");
  }
  const std::string token = server->login("nullflag", "nullflag1");
  auto me = server->get("/api/auth/me", token);
  EXPECT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(server->get("/api/auth/users", token).status, 200);
  EXPECT_EQ(listed(*server, boss, "nullflag")["is_active"], true);
  // The toggle must read NULL as active too: its first use switches the account off, not on.
  EXPECT_EQ(server->post(uid_path(*server, boss, "nullflag", "/toggle"), nullptr, boss).body["message"], "已停用");
}

// This removes the ready-made account cangku from the shared server for good, so no other test of
// this suite may depend on it.
TEST_F(Accounts, DeleteTakesTwoStepsAndLeavesAnAuditLine) {
  const std::string path = uid_path(*server, boss, "cangku");
  struct Case { std::string token, path; int status; std::string detail; };
  // The last row is the two-step rule: an account that is still active cannot be deleted.
  for (const auto& c : std::vector<Case>{
           {staff, path, 403, "仅老板可删除账号"},
           {boss, "/api/auth/users/99999", 404, "账号不存在"},
           {boss, uid_path(*server, boss, "admin"), 400, "老板账号不能删除"},
           {boss, path, 400, "请先停用，再删除"},
       })
    expect_refused(server->call("DELETE", c.path, nullptr, c.token), c.status, c.detail, c.path);

  // With an empty display name, both the message and the audit target fall back to the username.
  create(*server, boss, {{"username", "nameless"}, {"password", "nameless"}, {"display_name", ""}});
  struct Gone { std::string username, message, target; };
  for (const auto& g : std::vector<Gone>{{"cangku", "账号「仓管」已彻底删除", "仓管（cangku）"},
                                         {"nameless", "账号「nameless」已彻底删除", "nameless（nameless）"}}) {
    const std::string p = uid_path(*server, boss, g.username);
    // Switches the account off first, because deleting an active one is refused as shown above.
    ASSERT_EQ(server->post(p + "/toggle", nullptr, boss).status, 200);
    auto a = server->call("DELETE", p, nullptr, boss);
    EXPECT_EQ(a.body["message"], g.message) << a.text;
    EXPECT_TRUE(listed(*server, boss, g.username).is_null());
    // The audit list is ordered newest first, so a limit of 1 returns the line that this deletion
    // wrote.
    auto line = server->get("/api/system/audit?limit=1", boss).body["data"][0];
    // The audit line holds the display name of the boss, not the login name admin.
    EXPECT_EQ(line["username"], "老板");
    EXPECT_EQ(line["action"], "删除账号");
    EXPECT_EQ(line["target"], g.target);
  }
  // A deleted account gets the same answer as a name that never existed.
  expect_refused(server->post("/api/auth/login", {{"username", "cangku"}, {"password", kStaffPassword}}), 401,
                 "账号或密码错误", "deleted account");
}

TEST_F(Accounts, BossResetsAnyPassword) {
  create(*server, boss, {{"username", "forgetful"}, {"password", "forgot1"}, {"display_name", "忘"}});
  const std::string path = uid_path(*server, boss, "forgetful", "/password");
  struct Case { std::string token, path, password; int status; std::string detail; };
  // The second row has both a short password and an unknown id and gets the 400, so the length is
  // checked before the account is looked up.
  for (const auto& c : std::vector<Case>{
           {staff, path, "reset12", 403, "仅老板可改密码"},
           {boss, "/api/auth/users/99999/password", "12345", 400, "密码至少 6 位"},
           {boss, "/api/auth/users/99999/password", "reset12", 404, "账号不存在"},
       })
    expect_refused(server->post(c.path, {{"password", c.password}}, c.token), c.status, c.detail, c.path);

  EXPECT_EQ(server->post(path, {{"password", "reset12"}}, boss).body["message"], "密码已重置");
  EXPECT_EQ(server->post("/api/auth/login", {{"username", "forgetful"}, {"password", "reset12"}}).status, 200);

  // The boss's own account too; the reset counts as changed.
  EXPECT_EQ(server->post(uid_path(*server, boss, "admin", "/password"), {{"password", kBossPassword}}, boss).status,
            200);
  // The reset used the password the suite already has, so later sign-ins as admin go on working.
  // Unlike my-password, a reset accepts the current password again.
  auto login = server->post("/api/auth/login", {{"username", "admin"}, {"password", kBossPassword}});
  EXPECT_EQ(login.body["data"]["must_change_pwd"], false);
}

TEST_F(Accounts, OwnPasswordChange) {
  // Posts the login directly, since the fixture's login() would already have changed the password
  // and cleared the flag this test is about.
  auto first = server->post("/api/auth/login", {{"username", "chejian"}, {"password", kStaffPassword}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["data"]["must_change_pwd"], true);
  const std::string token = first.body["data"]["token"];

  struct Case { std::string token, password; int status; std::string detail; };
  // The last row sends the current password again, which a user's own change refuses.
  for (const auto& c : std::vector<Case>{{"", "changed1", 401, "请先登录"},
                                         {token, "12345", 400, "密码至少 6 位"},
                                         {token, kStaffPassword, 400, "新密码不能和原密码一样"}})
    expect_refused(server->post("/api/auth/my-password", {{"password", c.password}}, c.token), c.status, c.detail,
                   c.password);

  // The change holds for the rest of the suite, so chejian can no longer sign in there with the
  // shared staff password.
  EXPECT_EQ(server->post("/api/auth/my-password", {{"password", "changed1"}}, token).body["message"], "密码已修改");
  expect_refused(server->post("/api/auth/login", {{"username", "chejian"}, {"password", kStaffPassword}}), 401,
                 "账号或密码错误", "old password");
  auto again = server->post("/api/auth/login", {{"username", "chejian"}, {"password", "changed1"}});
  EXPECT_EQ(again.body["data"]["must_change_pwd"], false);
}

// Wrong passwords lock the name that was tried, and wrong logins the client address, for the rest of their window:
// the right password is refused then too, and the answer says how many whole minutes are left, rounded up.
TEST(LoginThrottle, WrongPasswordsLockTheNameThenTheAddress) {
  // Uses a server of its own, because the locks would block other tests. The limits are 3 wrong
  // tries in 600 seconds for a name and 5 in 90 seconds for an address.
  Server server({{"KF_LIMITS", "login_account=3/600,login_address=5/90"}});
  auto login = [&](const std::string& name, const std::string& password) {
    return server.post("/api/auth/login", {{"username", name}, {"password", password}});
  };
  // The three tries that reach the limit still get the ordinary 401; the lock shows from the next
  // one, even with the right password.
  for (int i = 0; i < 3; ++i) expect_refused(login("cangku", "wrong-one"), 401, "账号或密码错误", "wrong password");
  expect_refused(login("cangku", kStaffPassword), 429, "密码错误次数太多，请 10 分钟后再试", "right password, locked");
  // Also shows that the address is not locked yet, having 3 of its 5 wrong tries.
  ASSERT_EQ(login("caiwu", kStaffPassword).status, 200) << "another name is not locked";

  // Three wrong logins from this address so far; names that do not exist count for the address as well.
  expect_refused(login("nobody", "wrong-one"), 401, "账号或密码错误", "unknown name");
  // This is the fifth wrong try from the address, 3 for cangku and 2 for unknown names, so from
  // here on every name is refused.
  expect_refused(login("nobody-else", "wrong-one"), 401, "账号或密码错误", "unknown name");
  // Each uses a password that would otherwise fit, or a name that does not exist, and all get the
  // same refusal. 90 seconds are 1.5 minutes, shown as 2; that holds while more than 60 seconds
  // are left, so the test has 30 seconds to get here.
  for (const char* name : {"caiwu", "admin", "nobody"})
    expect_refused(login(name, name == std::string("admin") ? kBossPassword : kStaffPassword), 429,
                   "密码错误次数太多，请 2 分钟后再试", name);
  // With both locks active the longer wait is the one reported: 10 minutes for the name, not 2 for
  // the address.
  expect_refused(login("cangku", kStaffPassword), 429, "密码错误次数太多，请 10 分钟后再试", "both locks");
}

TEST(LoginThrottle, TheLockEndsWithItsWindow) {
  // Two wrong tries in 2 seconds, short enough for a test to wait out.
  Server server({{"KF_LIMITS", "login_account=2/2"}});
  auto login = [&](const std::string& password) {
    return server.post("/api/auth/login", {{"username", "caiwu"}, {"password", password}});
  };
  for (int i = 0; i < 2; ++i) expect_refused(login("wrong-one"), 401, "账号或密码错误", "wrong password");
  // Less than 2 seconds are left, which still rounds up to a whole minute.
  expect_refused(login(kStaffPassword), 429, "密码错误次数太多，请 1 分钟后再试", "locked");
  // Outlasts the 2-second window by a tenth of a second, counted from after the last wrong try.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(login(kStaffPassword).status, 200);
}

// Tokens are checked against a known key, so tests can sign their own.
class Perm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The known key is what lets sign() make tokens this server accepts, and lets the tests
    // recompute the signature of the server's own.
    server = new Server({{"KF_SECRET_KEY", kSecret}});
    boss = server->login("admin", kBossPassword);
  }
  static void TearDownTestSuite() { delete server; }
  static Server* server;
  static std::string boss;
};
Server* Perm::server = nullptr;
std::string Perm::boss;

TEST_F(Perm, TokenIsSignedAsciiJson) {
  // Taken before the login so that the expiry can be bracketed: it must lie between this moment
  // and the time of the check, each plus 12 hours, or 43200 seconds.
  const long long before = now_s();
  const std::string token = server->login("admin", kBossPassword);
  auto d1 = token.find('.'), d2 = token.rfind('.');
  // The first and last dots differ only when there are at least two, so the cuts below fall
  // between real parts.
  ASSERT_NE(d1, d2);
  EXPECT_EQ(token.substr(0, d1), b64url(kTokenHeader));
  std::smatch m;
  const std::string payload = b64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  // The pattern wants a literal backslash before each u, so a name written as UTF-8 bytes would
  // fail, as would other spacing or another order of members.
  const std::regex form(R"(\{"sub": "admin", "role": "boss", "name": "\\u8001\\u677f", "exp": (\d+)\})");
  ASSERT_TRUE(std::regex_match(payload, m, form)) << payload;
  const long long exp = std::stoll(m[1]);
  EXPECT_GE(exp, before + 12 * 3600);
  EXPECT_LE(exp, now_s() + 12 * 3600);
  // The signature is recomputed over everything before the last dot.
  EXPECT_EQ(token.substr(d2 + 1), b64url(hmac_sha256(kSecret, token.substr(0, d2))));
  EXPECT_EQ(token, sign(admin_payload(exp)));
}

TEST_F(Perm, TokenRefusals) {
  const std::string invalid = "登录状态无效，请重新登录";
  std::string altered = boss;
  // The fifth character after the first dot lies inside the payload, so header and signature stay
  // untouched.
  char& c = altered[altered.find('.') + 5];
  // Picks a letter that differs from the current one, so the payload changes whatever it held.
  c = c == 'A' ? 'B' : 'A';
  struct Case { std::string label, authorization; int status; std::string detail; };
  // Three kinds of refusal are kept apart: no usable Bearer header, a token whose form, signature
  // or payload is bad, and a properly signed one that has expired. A missing exp counts as
  // expired. A valid signature alone is not enough either: an account that does not exist is
  // refused like a disabled one.
  for (const auto& k : std::vector<Case>{
           {"no header", "", 401, "请先登录"},
           {"other scheme", "Basic " + boss, 401, "请先登录"},
           {"scheme only", "Bearer", 401, "请先登录"},
           {"scheme in any case", "bEARER " + boss, 200, ""},
           {"payload altered", "Bearer " + altered, 401, invalid},
           {"two parts", "Bearer " + boss.substr(0, boss.rfind('.')), 401, invalid},
           {"four parts", "Bearer " + boss + ".x", 401, invalid},
           {"other key", "Bearer " + sign(admin_payload(now_s() + 60), "other-key"), 401, invalid},
           {"payload not json", "Bearer " + sign("not json"), 401, invalid},
           {"own token, valid", "Bearer " + sign(admin_payload(now_s() + 60)), 200, ""},
           {"issued 12 h 1 s ago", "Bearer " + sign(admin_payload(now_s() - 1)), 401, "登录已过期，请重新登录"},
           {"no expiry", "Bearer " + sign(R"({"sub": "admin", "role": "boss", "name": "x"})"), 401,
            "登录已过期，请重新登录"},
           {"no such account", "Bearer " + sign(R"({"sub": "ghost", "role": "boss", "name": "x", "exp": )" +
                                                std::to_string(now_s() + 60) + "}"),
            401, "账号已停用，请联系管理员"},
       }) {
    httplib::Headers h;
    // An empty value means that no header is sent at all, which is not the same as sending an
    // empty one.
    if (!k.authorization.empty()) h.emplace("Authorization", k.authorization);
    // The token argument stays empty and the header is passed by hand, so that the scheme itself
    // can be varied.
    auto a = server->call("GET", "/api/auth/me", nullptr, "", h);
    EXPECT_EQ(a.status, k.status) << k.label << ": " << a.text;
    if (k.status != 200) EXPECT_EQ(a.body.value("detail", ""), k.detail) << k.label;
  }
}

TEST_F(Perm, EffectiveKeysFollowTheStoredAccount) {
  create(*server, boss, {{"username", "matrix"}, {"password", "matrix1"}, {"display_name", "矩阵"}});
  // One token serves all rows below, so any change in its keys has to come from the stored
  // account.
  const std::string token = server->login("matrix", "matrix1");
  const char* none = nullptr;
  struct Case { const char *role, *weight, *perms; std::vector<std::string> keys; std::string label; };
  // Known stored keys come first and replace the tier's, even to add one: low with payment gives
  // payment, which low lacks. An empty, unreadable or wholly unknown list falls back to the tier,
  // and without a tier the role decides. Read is added in each case, payment brings ticket with
  // it, and the boss holds "*" whatever is stored.
  for (const auto& c : std::vector<Case>{
           {"staff", "low", R"(["payment"])", {"payment", "read", "ticket"}, "低权重"},
           {"staff", "low", "[]", {"bucket", "outbound", "read"}, "低权重"},
           {"staff", none, none, {"read"}, ""},
           {"staff", "mid", none, {"bucket", "outbound", "payment", "read", "stock", "ticket"}, "中权重"},
           {"staff", "high", none, kEverything, "高权重"},
           {"staff", "audit", none, kEverything, "审计"},
           {"staff", "bogus", none, {"read"}, ""},
           {"staff", "high", R"(["nope"])", kEverything, "高权重"},
           {"staff", "low", "not json", {"bucket", "outbound", "read"}, "低权重"},
           {"staff", "high", R"(["ticket"])", {"read", "ticket"}, "高权重"},
           {"warehouse", none, none, {"bucket", "master", "material", "outbound", "production", "read"}, ""},
           {"workshop", none, none, {"labor", "loss", "material", "production", "read"}, ""},
           {"finance", none, none, {"payment", "read", "ticket"}, ""},
           {"driver", none, none, {"deliver", "read"}, ""},
           {"finance", "low", none, {"bucket", "outbound", "read"}, "低权重"},
           {"workshop", none, R"(["fx", "nope"])", {"fx", "read"}, ""},
           {"boss", "low", R"(["payment"])", {"*"}, "老板"},
       }) {
    const std::string what =
        std::string(c.role) + "/" + (c.weight ? c.weight : "null") + "/" + (c.perms ? c.perms : "null");
    {
      auto db = open_db(server->data_dir());
      // Writing the row directly allows values that the API refuses, such as the tier bogus or
      // keys that are not JSON.
      SQLite::Statement q(db, "UPDATE users SET role = ?, weight = ?, perms = ? WHERE username = 'matrix'");
      q.bind(1, c.role);
      // bind with only an index sets NULL, which is what a null pointer in the table stands for.
      c.weight ? q.bind(2, c.weight) : q.bind(2);
      c.perms ? q.bind(3, c.perms) : q.bind(3);
      q.exec();
    }
    auto me = server->get("/api/auth/me", token).body["data"];
    EXPECT_EQ(me["perms"], json(c.keys)) << what;
    // The tier is returned as stored, even when it is unknown and grants nothing.
    EXPECT_EQ(me["weight"], c.weight ? json(c.weight) : json(nullptr)) << what;
    // A fresh login must give the same keys as the token issued before the change.
    auto login = server->post("/api/auth/login", {{"username", "matrix"}, {"password", "matrix1"}}).body["data"];
    EXPECT_EQ(login["perms"], json(c.keys)) << what;
    EXPECT_EQ(login["role"], c.role) << what;
    EXPECT_EQ(login["weight_label"], c.label) << what;
  }
}

TEST_F(Perm, AuditAccountReadsButNeverWrites) {
  create(*server, boss,
         {{"username", "auditor"}, {"password", "auditor1"}, {"display_name", "审"}, {"weight", "audit"}});
  const std::string token = server->login("auditor", "auditor1");
  const std::string own = uid_path(*server, boss, "auditor");
  struct Case { std::string method, path; json body; };
  // The first row sends an empty body, which would otherwise be a 422; the 403 shows that the
  // read-only rule is applied before the body is checked. The calls on its own account are refused
  // as well.
  for (const auto& c : std::vector<Case>{
           {"POST", "/api/auth/users", json::object()},
           {"POST", "/api/auth/users", {{"username", "x1"}, {"password", "secret1"}, {"display_name", "x"}}},
           {"PUT", own, {{"weight", "high"}}},
           {"POST", own + "/toggle", nullptr},
           {"DELETE", own, nullptr},
           {"POST", own + "/password", {{"password", "secret1"}}},
           {"PUT", "/api/system/settings", {{"key", "factory_name"}, {"value", "x"}}},
           {"POST", "/api/system/backup", nullptr},
       })
    expect_refused(server->call(c.method, c.path, c.body, token), 403, "审计账号只读，不能修改", c.method + " " + c.path);
  for (const char* path : {"/api/auth/users", "/api/system/settings", "/api/system/audit"})
    EXPECT_EQ(server->get(path, token).status, 200) << path;
  // Changing its own password is the one write shown here that an audit account may make.
  EXPECT_EQ(server->post("/api/auth/my-password", {{"password", "auditor2"}}, token).status, 200);
  // The attempt above to raise its own weight to high left the tier as it was.
  EXPECT_EQ(listed(*server, boss, "auditor")["weight"], "audit");
}

TEST_F(Perm, StoredPasswordHashes) {
  auto db = open_db(server->data_dir(), SQLite::OPEN_READONLY);
  // Names the four ready-made accounts, because other tests of this suite add their own to the
  // same table.
  SQLite::Statement q(db, "SELECT username, password_hash FROM users "
                          "WHERE username IN ('admin', 'cangku', 'chejian', 'caiwu')");
  std::map<std::string, std::string> hashes;
  while (q.executeStep()) hashes[q.getColumn(0).getString()] = q.getColumn(1).getString();
  ASSERT_EQ(hashes.size(), 4u);
  std::set<std::string> distinct;
  for (const auto& [user, hash] : hashes) {
    // The form is 16 hex digits of salt, a dollar sign and 64 hex digits of key, which is 32
    // bytes.
    EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{16}\\$[0-9a-f]{64}"))) << user << " " << hash;
    distinct.insert(hash);
  }
  // The three staff accounts share a password but not a hash.
  EXPECT_EQ(distinct.size(), 4u);

  // The key is derived from the salt's text, not from the bytes it stands for.
  const std::string& stored_hash = hashes["admin"];
  // The 16 characters are passed on as they stand; decoding them to 8 bytes first would give a
  // different key.
  const std::string salt = stored_hash.substr(0, 16);
  unsigned char key[32];
  // The round count, hash and key length must equal the server's, or the comparison below fails.
  // Changing them there would also make the stored hashes useless for checking passwords.
  PKCS5_PBKDF2_HMAC(kBossPassword.data(), static_cast<int>(kBossPassword.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 120000,
                    EVP_sha256(), sizeof key, key);
  EXPECT_EQ(stored_hash, salt + "$" + hex(key, sizeof key));
}

}  // namespace
