// What the API test files share to set up their data: rows booked straight into the server's database file,
// one-value reads of it, orders posted over HTTP, and the common checks of an answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "harness.h"

namespace pellory::testing {

// A connection of the test's own to the database file in `data_dir` (without the program's settings, so without
// foreign keys), waiting up to 5 s for the program's writer.
SQLite::Database open_db(const fs::path& data_dir, int mode = SQLite::OPEN_READWRITE);

// A suite run against one server of its own, started before its first test and stopped after its last: the boss
// is logged in and the database file is open to this process's db:: sessions, so that rows can be booked straight
// into it. A suite that needs more calls start_store() first in a SetUpTestSuite of its own.
class StoreSuite : public ::testing::Test {
 protected:
  static void start_store(std::map<std::string, std::string> env = {});
  static void SetUpTestSuite() { start_store(); }
  static void TearDownTestSuite();

  static inline Server* server = nullptr;
  static inline std::string boss;
};

// The first column of the first row as a number; the query must return a row.
long long count(const std::string& sql);
// The first column of the first row as text, "<null>" when there is no row or the value is null.
std::string cell(const std::string& sql);
// Runs a statement in a writing session of its own and commits it.
void exec(const std::string& sql);

// Inserts one row of the given columns (texts, numbers, null) and returns its id; the session is not committed.
long long insert_row(db::Session& s, const std::string& table, const json& columns);
// The same in a writing session of its own, committed.
long long insert_row(const std::string& table, const json& columns);

// A department of a customer.
long long add_dept(long long customer_id, const std::string& name, int active = 1);
// An opening debt of the customer (negative: money the shop owes it), in a batch of its own.
void add_opening_debt(long long customer_id, const std::string& day, long long amount);

// An order line for /api/outbound, with its department when one is given.
json order_line(long long product, long long qty, long long dept_id = 0);
// Posts an outbound order taken by driver 老周 and returns its id (fails the test when it is refused).
long long post_order(const Server& server, const std::string& token, long long customer_id, const std::string& day,
                     json items);
// The customer's row of /api/receivables (null when it has none).
json receivable_row(const Server& server, const std::string& token, long long customer_id);

// The element of a list whose `key` equals `value` (null when none).
json find(const json& list, const std::string& key, const json& value);
// Expects a refusal with this status and detail text; `what` names the case in a failure.
void expect_refused(const Answer& a, int status, const std::string& detail, const std::string& what = "");

// Every table's rows, hashed, read from the server's database file through a connection of the test's own: two
// takes around a request tell whether it wrote anything. The stored order results are left out: they are derived,
// and a background thread rewrites them at any time.
class TableSums {
 public:
  explicit TableSums(const fs::path& data_dir);
  // Rows are hashed again only when another connection has committed since the last time.
  std::map<std::string, uint64_t> take();

 private:
  SQLite::Database db_;
  long long version_ = -1;
  std::map<std::string, uint64_t> last_;
};
// The names of the tables whose sums differ, joined by ", " (empty when none).
std::string changed_tables(const std::map<std::string, uint64_t>& a, const std::map<std::string, uint64_t>& b);

}  // namespace pellory::testing
