// The unit of work over reused statements and one writing connection, and the log kept short by checkpoints.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/db/db.h"
#include "core/db/schema.h"
#include "db_fixture.h"

namespace pellory {
namespace {

void make_table() {
  db::Session s = db::Session::writer();
  s.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE, pad TEXT)");
  s.commit();
}

long long count_rows(db::Session& s) {
  auto q = s.prepare("SELECT count(*) FROM t");
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// A statement comes back reset and unbound; the same text open twice at once gives two statements; a failed
// step leaves nothing behind for the next user of the statement; many one-off texts do not break the reuse.
TEST(Database, ReusedStatementsStartClean) {
  testing::fresh_db("stmt");
  make_table();
  const std::string insert = "INSERT INTO t (v) VALUES (?)";
  {
    db::Session s = db::Session::writer();
    for (const char* v : {"a", "b", "c"}) {
      auto q = s.prepare(insert);
      q.bind(1, v);
      q.exec();
    }
    auto dup = s.prepare(insert);
    dup.bind(1, "a");
    EXPECT_THROW(dup.exec(), SQLite::Exception);
    s.commit();
  }
  {
    db::Session s = db::Session::writer();
    auto unbound = s.prepare(insert);
    EXPECT_THROW(unbound.exec(), SQLite::Exception) << "binding of the earlier use must be cleared (NOT NULL)";
  }
  db::Session s = db::Session::reader();
  for (int i = 0; i < 250; ++i) {  // one-off texts, more than a connection keeps: it empties and starts over
    auto q = s.prepare("SELECT count(*) + " + std::to_string(i) + " FROM t");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt64(), 3 + i);
  }
  auto outer = s.prepare("SELECT v FROM t ORDER BY v");
  std::string seen;
  while (outer.executeStep()) {
    seen += outer.getColumn(0).getString();
    auto inner = s.prepare("SELECT v FROM t ORDER BY v");  // nested use of the same text
    ASSERT_TRUE(inner.executeStep());
    EXPECT_EQ(inner.getColumn(0).getString(), "a");
  }
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(count_rows(s), 3);
}

// Uncommitted work of a writer is gone when the session ends, and the next writer on the same connection starts
// a fresh transaction; a failure at the start of a writer gives its turn back.
TEST(Database, WriterConnectionCarriesNothingOver) {
  auto file = testing::fresh_db("writer");
  make_table();
  {
    db::Session s = db::Session::writer();
    s.exec("INSERT INTO t (v) VALUES ('kept')");
    s.commit();
    s.exec("INSERT INTO t (v) VALUES ('dropped')");
  }
  {
    db::Session s = db::Session::writer();
    EXPECT_EQ(count_rows(s), 1);
  }
  std::filesystem::remove_all(file.parent_path());
  db::open(file);  // the folder is gone: opening the connection fails
  EXPECT_ANY_THROW(db::Session::writer());
  testing::fresh_db("writer-again");
  make_table();  // would wait for ever if the failed writer had kept its turn
  db::Session s = db::Session::writer();
  EXPECT_EQ(count_rows(s), 0);
}

// A file from an earlier build: the product's size text, once `size_text`, is `spec` again with its values and
// index; a table whose columns merely differ from its declaration by place keeps every column's name (an older
// account table keyed by product must not see `product_id` become `dept_id`); a second start changes nothing.
TEST(Database, EarlierFileTakesListedRenamesOnly) {
  testing::fresh_db("schema");
  {
    db::Session s = db::Session::writer();
    s.exec("CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, size_text VARCHAR(50))");
    s.exec("CREATE INDEX ix_product_size ON product (size_text)");
    s.exec("INSERT INTO product (name, size_text) VALUES ('桶装水', '18.9L')");
    s.exec("CREATE TABLE account (id INTEGER PRIMARY KEY, customer_id INTEGER, product_id INTEGER, qty INTEGER)");
    s.exec("INSERT INTO account (customer_id, product_id, qty) VALUES (1, 7, 3)");
    s.commit();
  }
  const std::vector<db::Table> declared{
      {"product", "CREATE TABLE IF NOT EXISTS product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, spec VARCHAR(50))",
       {}},
      {"account",
       "CREATE TABLE IF NOT EXISTS account (id INTEGER PRIMARY KEY, customer_id INTEGER, dept_id INTEGER, "
       "product_id INTEGER, qty INTEGER)",
       {}}};
  for (int start = 0; start < 2; ++start) {
    db::init(declared, {});
    db::Session s = db::Session::reader();
    auto q = s.prepare("SELECT spec FROM product");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "18.9L");
    auto ix = s.prepare("SELECT sql FROM sqlite_master WHERE name = 'ix_product_size'");
    ASSERT_TRUE(ix.executeStep());
    EXPECT_NE(ix.getColumn(0).getString().find("spec"), std::string::npos);
    auto a = s.prepare("SELECT product_id, qty FROM account");
    ASSERT_TRUE(a.executeStep());
    EXPECT_EQ(a.getColumn(0).getInt(), 7);
    EXPECT_EQ(a.getColumn(1).getInt(), 3);
  }
}

// Thousands of small commits: the log is copied back into the database and starts over, so it stays within a
// few checkpoint intervals instead of holding every page ever written, however the background thread is timed.
TEST(Database, LogIsCheckpointedInTheBackground) {
  auto file = testing::fresh_db("wal");
  make_table();
  const std::string pad(3000, 'x');
  for (int i = 0; i < 6000; ++i) {
    db::Session s = db::Session::writer();
    auto q = s.prepare("INSERT INTO t (v, pad) VALUES (?, ?)");
    q.bind(1, "row" + std::to_string(i));
    q.bind(2, pad);
    q.exec();
    s.commit();
  }
  const auto wal = std::filesystem::path(file.string() + "-wal");
  const auto bound = 6000u * 4096u;  // a few checkpoint intervals of pages; the 6000 commits wrote about 15000
  EXPECT_LT(std::filesystem::file_size(wal), bound);
  db::Session s = db::Session::reader();
  EXPECT_EQ(count_rows(s), 6000);
}

}  // namespace
}  // namespace pellory
