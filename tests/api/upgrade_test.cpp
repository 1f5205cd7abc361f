// Starting the real program on files of earlier versions: a restored older backup is upgraded, and an upgrade that
// fails gives the shop its file back as it was, says so, and completes once the data is fixed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <random>
#include <thread>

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
  Server server({}, {"--silent"}, data);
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

// Thousands of customers with container lines and sales, so that every step of the upgrade takes a while.
void enlarge(const fs::path& file) {
  SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
  const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
  raw.exec(numbers + "3000) INSERT INTO customer (id, code, name) SELECT 10 + i, 'K' || i, '客户' || i FROM n");
  raw.exec(numbers + "20000) INSERT INTO outbound_order (id, order_no, day, customer_id) "
                     "SELECT 10 + i, 'SO20260201' || printf('%06d', i), '2026-02-01', 11 + i % 3000 FROM n");
  raw.exec(numbers + "40000) INSERT INTO outbound_item (order_id, product_id, qty, price, amount) "
                     "SELECT 11 + i % 20000, 1 + i % 2, 1, 1200, 1200 FROM n");
  raw.exec(numbers + "60000) INSERT INTO bucket_txn (day, customer_id, product_id, direction, qty, deposit_price) "
                     "SELECT '2026-02-01', 11 + i % 3000, 1 + i % 2, CASE WHEN i % 3 = 0 THEN 'return' ELSE 'issue' END, "
                     "1, 3000 FROM n");
}

// A start killed at a random moment inside any step leaves a file the next start completes.
TEST(Upgrade, KilledInsideAnyStepCompletesAtTheNextStart) {
  std::mt19937 rng{std::random_device{}()};
  const auto expected = new_schema();
  for (const char* step : {"步骤 3", "步骤 4", "步骤 5", "索引"}) {
    SCOPED_TRACE(step);
    const fs::path data = temp_dir("upgrade-kill");
    const fs::path file = data / kDbName;
    write_file(file, Layout::kOldest);
    enlarge(file);

    const int pid = start_program({{"KF_DATA_DIR", data.string()}, {"KF_PORT", std::to_string(free_port())}},
                                  {"--silent"}, data / "out.txt");
    const std::string line = std::string("数据库升级：") + step;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!contains(read_file(data / "logs" / "app.log"), line) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(contains(read_file(data / "logs" / "app.log"), line));

    Server server({}, {"--silent"}, data);
    EXPECT_EQ(server.get("/api/health").status, 200);
    server.stop();
    EXPECT_EQ(schema_of(file), expected);
    const auto rows = dump_of(file);
    EXPECT_EQ(rows.at("bucket_txn").size(), 60004u);
    EXPECT_EQ(rows.at("outbound_item").size(), 40003u);
    EXPECT_EQ(rows.count("bucket_account_old") + rows.count("bucket_txn_old"), 0u);
  }
}

}  // namespace
