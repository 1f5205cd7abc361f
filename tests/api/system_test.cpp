// Settings, on-demand backups and the audit list over real HTTP.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "fixtures.h"

using namespace pellory::testing;

namespace {

// The boss and stock-clerk accounts are logged in with these without being created here, so they
// must match what a fresh server starts with.
const std::string kBossPassword = "qelmo482";
const std::string kStaffPassword = "580274";
// Settings that CredentialsAreShownToTheBossOnly expects to be missing altogether from what staff
// and auditors read.
const std::vector<std::string> kSecretKeys = {"online_pass", "cloud_token", "hub_token", "fx_token", "fx_pass"};

// One server and its three tokens serve the whole suite, so settings, files and accounts left by
// one test are seen by the next. A test that changes something another one expects has to put it
// back.
class System : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", kBossPassword);
    staff = server->login("cangku", kStaffPassword);
    // The read-only account has to exist before it can log in below.
    server->post("/api/auth/users",
                 {{"username", "auditor"}, {"password", "auditor1"}, {"display_name", "审"}, {"weight", "audit"}}, boss);
    auditor = server->login("auditor", "auditor1");
  }
  static void TearDownTestSuite() { delete server; }

  // Returns the whole answer, so the same call serves successes and refusals. An empty token
  // stands for a caller who is not logged in.
  static Answer put_setting(const std::string& key, const std::string& value, const std::string& token) {
    return server->call("PUT", "/api/system/settings", {{"key", key}, {"value", value}}, token);
  }
  static json settings(const std::string& token) { return server->get("/api/system/settings", token).body["data"]; }

  static Server* server;
  static std::string boss, staff, auditor;
};
Server* System::server = nullptr;
std::string System::boss, System::staff, System::auditor;

TEST_F(System, CredentialsAreShownToTheBossOnly) {
  // All the secrets are stored first; otherwise their absence from the other roles' answers would
  // prove nothing.
  for (const auto& key : kSecretKeys) ASSERT_EQ(put_setting(key, "s3cret", boss).body["message"], "已保存");
  ASSERT_EQ(put_setting("shop_title", "小店", boss).status, 200);

  json all = settings(boss);
  for (const auto& key : kSecretKeys) EXPECT_EQ(all.value(key, ""), "s3cret") << key;
  // This test writes neither this setting nor template_seeded, so both must already be in the
  // store.
  EXPECT_EQ(all["factory_name"], "我的水站");
  EXPECT_EQ(all["template_seeded"], "1");
  EXPECT_EQ(all["shop_title"], "小店");

  for (const auto& token : {staff, auditor}) {
    json seen = settings(token);
    // The key itself must be gone: a blanked or masked value would fail here too.
    for (const auto& key : kSecretKeys) EXPECT_FALSE(seen.contains(key)) << key;
    for (const char* key : {"factory_name", "template_seeded", "shop_title"}) EXPECT_TRUE(seen.contains(key)) << key;
  }
}

TEST_F(System, SettingWrites) {
  expect_refused(put_setting("factory_name", "员工改", staff), 403, "仅老板可改参数", "staff");
  expect_refused(put_setting("factory_name", "审计改", auditor), 403, "审计账号只读，不能修改", "audit");
  expect_refused(put_setting("factory_name", "匿名", ""), 401, "请先登录", "no token");
  auto missing = server->call("PUT", "/api/system/settings", {{"key", "factory_name"}}, boss);
  EXPECT_EQ(missing.status, 422);
  // Searching backwards from position 0 can only match at the start, so this checks the field
  // prefix and leaves the rest of the wording open.
  EXPECT_EQ(missing.body["detail"].get<std::string>().rfind("value：", 0), 0u) << missing.text;
  // Read after all four refusals, so a write that was refused but still stored would show.
  EXPECT_EQ(settings(boss)["factory_name"], "我的水站");

  EXPECT_EQ(put_setting("factory_name", "新水站", boss).body["message"], "已保存");
  EXPECT_EQ(put_setting("labor_round", "0.5", boss).status, 200);
  json now = settings(staff);
  EXPECT_EQ(now["factory_name"], "新水站");
  EXPECT_EQ(now["labor_round"], "0.5");
  // Restored for the shared server: CredentialsAreShownToTheBossOnly expects this name.
  ASSERT_EQ(put_setting("factory_name", "我的水站", boss).status, 200);
}

TEST_F(System, BackupIsAConsistentCopy) {
  expect_refused(server->post("/api/system/backup", nullptr, staff), 403, "仅老板可备份", "staff");
  expect_refused(server->post("/api/system/backup", nullptr, auditor), 403, "审计账号只读，不能修改", "audit");

  // Written just before: with write-ahead logging it may still sit in the -wal file.
  ASSERT_EQ(put_setting("backup_probe", "written", boss).status, 200);
  auto a = server->post("/api/system/backup", nullptr, boss);
  ASSERT_EQ(a.status, 200) << a.text;
  std::smatch m;
  const std::string message = a.body["message"];
  // The first group captures the file name and the second the size in KB; both are compared with
  // the real file below.
  ASSERT_TRUE(std::regex_match(message, m, std::regex(R"(已备份 (korvane_factory_\d{8}_\d{6}\.db)（(\d+) KB）)")))
      << message;
  const fs::path file = a.body["data"]["file"].get<std::string>();
  EXPECT_EQ(file, server->data_dir() / "backup" / m[1].str());
  ASSERT_TRUE(fs::exists(file));
  const auto size = fs::file_size(file);
  EXPECT_EQ(a.body["data"]["size"], size);
  // Rounded to the nearest KB, not cut off: 1536 bytes is 1.5 and reads as 2.
  EXPECT_EQ(std::stoll(m[2]), std::llround(size / 1024.0));
  // Holds only while few backups exist. BackupKeepsTheNewestThirty leaves thirty behind, so this
  // test has to run before it.
  EXPECT_EQ(a.body["data"]["cleaned"], 0);

  // The copy is opened by itself, so the probe value must be inside it and not in the live
  // database's -wal file.
  SQLite::Database copy(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(copy, "SELECT value FROM app_setting WHERE key = 'backup_probe'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "written");
}

TEST_F(System, BackupKeepsTheNewestThirty) {
  const fs::path dir = server->data_dir() / "backup";
  fs::create_directories(dir);
  // Backups left by earlier tests would raise the number cleaned above the one expected below.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  // Thirty older backups, a minute apart, oldest first; and files the pruning must not touch.
  const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::vector<fs::path> old;
  for (int i = 0; i < 30; ++i) {
    char name[64];
    // For i = 7 the name ends in 000700, so names and modification times give the same order.
    std::snprintf(name, sizeof name, "korvane_factory_20200101_00%02d00.db", i);
    old.push_back(dir / name);
    std::ofstream(old.back()) << "old";
    // The temporary stream above is closed by the end of its statement, so its write cannot move
    // the time set here.
    fs::last_write_time(old.back(), oldest + std::chrono::minutes(i));
  }
  // Each fails one condition: the first lacks the prefix, the second the extension, and the third
  // has both but is a directory.
  const std::vector<fs::path> others = {dir / "other.db", dir / "korvane_factory_notes.txt",
                                        dir / "korvane_factory_folder.db"};
  std::ofstream(others[0]) << "x";
  std::ofstream(others[1]) << "x";
  fs::create_directory(others[2]);
  // Older than every backup, so pruning by age alone would take these first.
  for (const auto& p : others) fs::last_write_time(p, oldest - std::chrono::hours(1));

  auto a = server->post("/api/system/backup", nullptr, boss);
  ASSERT_EQ(a.status, 200) << a.text;
  // Thirty old files and the new one make 31, so exactly the oldest goes.
  EXPECT_EQ(a.body["data"]["cleaned"], 1);
  EXPECT_FALSE(fs::exists(old[0]));
  for (size_t i = 1; i < old.size(); ++i) EXPECT_TRUE(fs::exists(old[i])) << old[i];
  EXPECT_TRUE(fs::exists(a.body["data"]["file"].get<std::string>()));
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(System, AuditListNewestFirst) {
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "gone" + std::to_string(i);
    const json account = {{"username", name}, {"password", "secret1"}, {"display_name", name}};
    ASSERT_EQ(server->post("/api/auth/users", account, boss).status, 200);
    std::string id;
    const json users = server->get("/api/auth/users", boss).body["data"];
    // The id is looked up by name; dump() writes a number as bare digits, ready for the path.
    for (const auto& u : users)
      if (u["username"] == name) id = u["id"].dump();
    ASSERT_EQ(server->post("/api/auth/users/" + id + "/toggle", nullptr, boss).status, 200);
    ASSERT_EQ(server->call("DELETE", "/api/auth/users/" + id, nullptr, boss).status, 200);
  }

  auto five = server->get("/api/system/audit?limit=5", staff);
  ASSERT_EQ(five.status, 200) << five.text;
  const json lines = five.body["data"];
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const json& line = lines[i];
    // Runs from gone6 at i = 0 to gone2 at i = 4. One line per account means that creating and
    // toggling it must not add lines of their own.
    const std::string name = "gone" + std::to_string(6 - i);
    EXPECT_EQ(line["target"], name + "（" + name + "）");
    std::vector<std::string> keys;
    for (const auto& [k, v] : line.items()) keys.push_back(k);
    // Field order is compared as well as the names; an alphabetical object would put action first.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "username", "action", "target", "row_id", "detail"}));
    EXPECT_TRUE(std::regex_match(line["ts"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << line["ts"];
    // Ids must fall strictly, which also rules out a repeated line.
    if (i) EXPECT_LT(line["id"], lines[i - 1]["id"]);
  }
  EXPECT_GE(server->get("/api/system/audit", staff).body["data"].size(), 6u);

  // A negative limit would make SQLite return every line.
  for (const char* limit : {"abc", "-1", "100001", "99999999999999999999"}) {
    // The limits tried are text, a negative, one that is too large and one that overflows 64 bits;
    // each must be refused by name, not clamped.
    auto bad = server->get(std::string("/api/system/audit?limit=") + limit, boss);
    EXPECT_EQ(bad.status, 422) << limit;
    EXPECT_EQ(bad.body.value("detail", "").rfind("limit：", 0), 0u) << limit << ": " << bad.text;
  }
  // Zero is a valid limit meaning no lines, not a request for the default.
  EXPECT_EQ(server->get("/api/system/audit?limit=0", boss).body["data"], json::array());
  expect_refused(server->get("/api/system/audit"), 401, "请先登录", "no token");
}

// A server of its own: the test takes the database file away underneath it.
TEST(SystemNoDatabase, BackupRefusedWhenTheFileIsMissing) {
  Server server;
  // The login comes first because it needs the accounts in the database.
  const std::string boss = server.login("admin", kBossPassword);
  // A connection that is already open can outlive the removed name on POSIX systems, so the
  // refusal has to come from looking for the file itself.
  fs::remove(server.data_dir() / "korvane_store.db");
  expect_refused(server.post("/api/system/backup", nullptr, boss), 400, "数据库文件还不存在", "no file");
}

}  // namespace
