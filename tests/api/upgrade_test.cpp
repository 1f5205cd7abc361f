// Starting the real program on files of earlier versions: a restored older backup is upgraded, and an upgrade that
// fails gives the shop its file back as it was, says so, and completes once the data is fixed.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "app/registry.h"
#include "core/config.h"
#include "core/db/schema.h"
#include "db_fixture.h"
#include "harness.h"
#include "older_files.h"

using namespace pellory::testing;
namespace db = pellory::db;

namespace {

const char* const kDbName = "korvane_store.db";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes a layout into `file` through the test's own pool, then lets go of the file.
void write_file(const fs::path& file, Layout layout) {
  db::open(file);
  write_layout(layout);
  db::open(fs::path(file).replace_filename("released.db"));
}

// Changes a file with plain SQLite, foreign keys off, the way damaged data arrives.
void damage(const fs::path& file, const std::string& sql) {
  SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
  raw.exec(sql);
}

std::map<std::string, std::vector<std::map<std::string, std::string>>> dump_of(const fs::path& file) {
  db::open(file);
  auto out = dump();
  db::open(fs::path(file).replace_filename("released.db"));
  return out;
}

std::map<std::string, std::string> schema_of(const fs::path& file) {
  db::open(file);
  auto out = schema();
  db::open(fs::path(file).replace_filename("released.db"));
  return out;
}

std::map<std::string, std::string> new_schema() {
  const fs::path file = fresh_db("new-schema");
  db::init(pellory::app::all_tables(), pellory::app::seed_steps(), pellory::app::upgrade_hooks());
  return schema_of(file);
}

std::vector<fs::path> copies(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "backup" / "premigrate", ec)) out.push_back(e.path());
  return out;
}

struct Broken {
  const char* name;
  Layout layout;
  const char* damage;  // plain SQL that breaks one step
  const char* step;
  const char* fix;
};

class UpgradeFailure : public ::testing::TestWithParam<Broken> {};

TEST_P(UpgradeFailure, GivesTheFileBackAndCompletesOnceFixed) {
  const Broken& b = GetParam();
  const fs::path data = temp_dir("upgrade-fail");
  const fs::path file = data / kDbName;
  write_file(file, b.layout);
  damage(file, b.damage);
  const auto before = dump_of(file);

  std::string out;
  const std::map<std::string, std::string> env{{"KF_DATA_DIR", data.string()}, {"KF_PORT", std::to_string(free_port())}};
  EXPECT_NE(run_program(env, {"--silent"}, out), 0);
  ASSERT_EQ(copies(data).size(), 1u) << out;
  const std::string sentence = std::string("数据库升级失败（") + b.step;
  EXPECT_TRUE(contains(out, sentence)) << out;
  EXPECT_TRUE(contains(out, "），数据文件已恢复成升级前的样子，副本在 backup/premigrate/" +
                                copies(data)[0].filename().string() + "。请把 logs/app.log 发给技术支持。"))
      << out;
  EXPECT_FALSE(fs::exists(data / ".port"));
  EXPECT_EQ(dump_of(file), before);

  damage(file, b.fix);
  Server server(env, {"--silent"}, data);
  EXPECT_EQ(server.get("/api/health").status, 200);
  server.stop();
  EXPECT_EQ(schema_of(file), new_schema());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpgradeFailure,
    ::testing::Values(
        Broken{"SharedLinkToken", Layout::kAccountsWithoutDepartments,
               "DROP INDEX ix_customer_link_token; UPDATE customer SET link_token = 'same'", "索引",
               "UPDATE customer SET link_token = NULL WHERE id = 2"},
        Broken{"LineOfMissingCustomer", Layout::kRequiredLineProduct,
               "INSERT INTO bucket_txn (day, customer_id, product_id, direction, qty) VALUES ('2026-01-10', 99, 1, "
               "'issue', 1)",
               "步骤 5", "DELETE FROM bucket_txn WHERE customer_id = 99"}),
    [](const auto& info) { return std::string(info.param.name); });

// A backup of an older version restored at start is upgraded like any other file.
TEST(Upgrade, RestoredOlderBackupIsUpgraded) {
  const fs::path data = temp_dir("upgrade-restore");
  fs::create_directories(data / "restore");
  write_file(data / "restore" / "pending.db", Layout::kOldest);
  Server server({{"KF_DATA_DIR", data.string()}}, {"--silent"}, data);
  EXPECT_TRUE(contains(server.output(), "已按计划恢复")) << server.output();
  // The boss still holds the initial password of every installation: the upgraded file asks for a new one.
  auto login = server.post("/api/auth/login", {{"username", "admin"}, {"password", pellory::config::init_password()}});
  EXPECT_EQ(login.body["data"]["must_change_pwd"], true) << login.text;
  server.stop();
  EXPECT_EQ(schema_of(data / kDbName), new_schema());
  EXPECT_EQ(dump_of(data / kDbName).at("outbound_item").size(), 3u);
}

}  // namespace
