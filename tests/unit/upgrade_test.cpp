// Files of every earlier layout come through a start whole: rows kept, columns added and repaired, container
// accounts re-keyed and recounted, and the same schema as a new file; a second start changes nothing.
#include <gtest/gtest.h>

#include "app/registry.h"
#include "core/db/schema.h"
#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "core/services/containers.h"
#include "db_fixture.h"
#include "older_files.h"

namespace pellory {
namespace {

using testing::Layout;

// New files and old layouts go through this same call, so differences in the result come from the
// file it is run on.
void start() { db::init(app::all_tables(), app::seed_steps(), app::upgrade_hooks()); }

// Built once, on first use, and kept for the later layouts. Building it switches the tests to
// another database, so call it before setting up the file under test.
const std::map<std::string, std::string>& new_schema() {
  static const auto schema = [] {
    testing::fresh_db("upgrade-new");
    start();
    return testing::schema();
  }();
  return schema;
}

// Flattens a result into one string: columns joined by a space, rows by a comma, SQL null as NULL.
// Two users give "admin NULL,caiwu high"; no rows give "".
std::string one(const std::string& sql) {
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql);
  std::string out;
  while (q.executeStep()) {
    if (!out.empty()) out += ",";
    for (int i = 0; i < q.get().getColumnCount(); ++i)
      out += (i ? " " : "") + (q.isColumnNull(i) ? std::string("NULL") : q.getColumn(i).getString());
  }
  return out;
}

// Every account equals the replay of its lines (the replay runs in a transaction that is rolled back).
void expect_accounts_replayed() {
  std::vector<services::BucketAccount> stored;
  {
    // The accounts are copied out and the reader closed before the writer opens, so the comparison
    // uses the values as stored and not as recalculated.
    db::Session s = db::Session::reader();
    auto q = s.prepare("SELECT customer_id, dept_id, container, issued_qty, returned_qty, owed_qty, deposit_held "
                       "FROM bucket_account ORDER BY id");
    while (q.executeStep())
      stored.push_back({0, q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString(),
                        q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64(),
                        q.getColumn(6).getInt64()});
  }
  db::Session w = db::Session::writer();
  for (const auto& a : stored) {
    auto r = services::recalc_bucket(w, a.customer_id, a.container, a.dept_id);
    // In a helper, ASSERT leaves only the helper; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(r) << a.customer_id << " " << a.container;
    EXPECT_EQ(std::tie(r->issued_qty, r->returned_qty, r->owed_qty, r->deposit_held),
              std::tie(a.issued_qty, a.returned_qty, a.owed_qty, a.deposit_held))
        << a.customer_id << " " << a.container << " " << a.dept_id;
  }
}

// The stored receivable results, once every stale customer is refreshed, equal a fresh replay.
void expect_receivables_replayed() {
  {
    // The block commits and closes the writer before the reader below opens, so the reader sees
    // the refreshed results.
    db::Session w = db::Session::writer();
    receivable::refresh_stale(w, 100000);
    w.commit();
  }
  db::Session s = db::Session::reader();
  const auto stored = receivable::current_customers(s);
  const auto fresh = receivable::customer_settle(s);
  // Equal sizes, plus every fresh customer being found in stored, prove that both hold the same
  // customers. The at() calls below throw if one is missing.
  ASSERT_EQ(stored.size(), fresh.size());
  EXPECT_FALSE(fresh.empty());
  for (const auto& [customer, r] : fresh) {
    EXPECT_EQ(stored.at(customer).due, r.due) << customer;
    EXPECT_EQ(stored.at(customer).paid, r.paid) << customer;
  }
}

class UpgradeLayout : public ::testing::TestWithParam<Layout> {};

// Dumps an old file, starts on it, and checks that each earlier row is still there at its position
// with its values. Then it compares the schema with a new file's, checks the accounts against
// their lines, and starts once more to show that nothing moves.
TEST_P(UpgradeLayout, ComesThroughWholeAndMatchesANewFile) {
  // Has to come before fresh_db("upgrade"): the first call sets up a database of its own, and
  // start() works on whichever was set up last.
  const auto& expected = new_schema();
  testing::fresh_db("upgrade");
  testing::write_layout(GetParam());
  const auto before = testing::dump();
  start();
  const auto after = testing::dump();

  for (const auto& [table, rows] : before) {
    // These tables are left out because their rows may rightly change: accounts are re-keyed and
    // recounted, and the 'new_bucket' rules are gone afterwards. Separate checks below cover them.
    if (table == "bucket_account" || table == "bucket_account_old" || table == "material_rule") continue;
    // Lines still sitting in bucket_txn_old must turn up in bucket_txn, at the same positions.
    const std::string now = table == "bucket_txn_old" ? "bucket_txn" : table;
    ASSERT_TRUE(after.count(now)) << table;
    // The start may add rows but not lose any. Asserted because the loop below indexes the new
    // rows by the old positions.
    ASSERT_GE(after.at(now).size(), rows.size()) << table;
    for (size_t i = 0; i < rows.size(); ++i)
      for (const auto& [column, value] : rows[i]) {
        const std::string named = column == "size_text" ? "spec" : column;  // the one renamed column
        ASSERT_TRUE(after.at(now)[i].count(named)) << table << "." << column;
        EXPECT_EQ(after.at(now)[i].at(named), value) << table << "." << column;
      }
  }
  EXPECT_EQ(testing::schema(), expected);
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one("PRAGMA foreign_key_check"), "");
  // Only layouts that already had departments can keep customer 1's account under department 1; in
  // the others it lands under 0.
  const std::string dept = testing::with_departments(GetParam()) ? "1" : "0";
  EXPECT_EQ(one("SELECT customer_id, dept_id, container, owed_qty FROM bucket_account ORDER BY customer_id"),
            "1 " + dept + " 18.9L桶 6,2 0 18.9L桶 3");
  expect_accounts_replayed();
  EXPECT_EQ(one("SELECT count(*) FROM material_rule WHERE \"trigger\" = 'new_bucket'"), "0");
  EXPECT_EQ(one("SELECT username, weight FROM users ORDER BY id"), "admin NULL,caiwu high,siji low");

  EXPECT_FALSE(db::needs_work(app::all_tables()));
  start();
  EXPECT_EQ(testing::dump(), after);
  // Kept last because it commits refreshed results, which would otherwise show up as a difference
  // in the dump comparison above.
  expect_receivables_replayed();
}

// Each layout runs as a test of its own. A layout added to the enum is not covered until it is
// listed here.
INSTANTIATE_TEST_SUITE_P(Layouts, UpgradeLayout,
                         ::testing::Values(Layout::kOldest, Layout::kAccountsWithoutDepartments,
                                           Layout::kRequiredLineProduct, Layout::kLeftAccountsByContainer,
                                           Layout::kLeftAccountsByProduct, Layout::kLeftLines,
                                           Layout::kPreviousBuild, Layout::kCurrent));

// The repairs belong to the column they came with: each runs when its column is added in this run, and not on a
// file that already had the column.
TEST(Upgrade, RepairsRunWithTheirColumn) {
  struct Case {
    const char* dropped;  // "table.column" a file lacks, or "" for a file that has them all
    const char* query;
    const char* expected;
  };
  // Read the rows in pairs: with material.container dropped, the start adds it and fills in
  // "18.9L桶,-"; with the column present, the same query gives "-,-", so empty values in an
  // existing column are left alone.
  const Case cases[] = {
      {"outbound_item.dept_id", "SELECT dept_id FROM outbound_item ORDER BY id", "1,1,0"},
      {"material.container", "SELECT coalesce(container, '-') FROM material ORDER BY id", "18.9L桶,-"},
      {"loss.container", "SELECT container FROM loss ORDER BY id", "18.9L桶,18.9L桶"},
      {"users.pwd_changed", "SELECT username, pwd_changed FROM users ORDER BY id", "admin 0,caiwu 1,siji 1"},
      {"", "SELECT coalesce(container, '-') FROM material ORDER BY id", "-,-"},
      {"", "SELECT coalesce(container, '-') FROM loss ORDER BY id", "-,-"},
      {"", "SELECT username, pwd_changed FROM users ORDER BY id", "admin 1,caiwu 1,siji 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dropped) + " " + c.query);
    testing::fresh_db("repair");
    testing::write_layout(Layout::kCurrent);
    if (*c.dropped) {
      const std::string d = c.dropped;
      // Splits at the dot: "material.container" gives the table material and the column container.
      const std::string table = d.substr(0, d.find('.')), column = d.substr(d.find('.') + 1);
      db::Session s = db::Session::writer();
      // SQLite refuses to drop a column that an index still uses, so the index goes first.
      s.exec("DROP INDEX IF EXISTS ix_" + table + "_" + column);
      s.exec("ALTER TABLE " + table + " DROP COLUMN " + column);
      // Without the commit the dropped column would come back when the session closes, and start()
      // would find nothing to add.
      s.commit();
    }
    start();
    EXPECT_EQ(one(c.query), c.expected);
  }
}

}  // namespace
}  // namespace pellory
