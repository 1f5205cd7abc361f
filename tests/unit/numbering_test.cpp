/*
 * Checks how document numbers, item codes and receipt vouchers follow from the values already
 * stored. A draw looks up the highest matching value and returns the next one without storing it,
 * so the caller has to insert it in the same writing session. The tests cover sequences past four
 * digits, texts that must not count, and many threads drawing at once. One test shows that an
 * audit line disappears when its session ends without a commit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/services/numbering.h"
#include "db_fixture.h"

using namespace pellory;

namespace {

// The UNIQUE columns turn a number drawn twice into a failed insert. The commit makes the tables
// visible to sessions opened later, while the caller goes on with the same one.
void make_tables(db::Session& s) {
  s.exec("CREATE TABLE doc (id INTEGER PRIMARY KEY, order_no VARCHAR(30) UNIQUE, day TEXT)");
  s.exec(services::number_index("doc", "order_no"));
  s.exec("CREATE TABLE item (id INTEGER PRIMARY KEY, code VARCHAR(20) UNIQUE)");
  s.commit();
}

// Table and column are joined into the SQL because SQLite can bind values only, not names; the
// value itself is bound.
void insert(db::Session& s, const std::string& table, const std::string& column, const std::string& value) {
  auto q = s.prepare("INSERT INTO " + table + " (" + column + ") VALUES (?)");
  q.bind(1, value);
  q.exec();
}

}  // namespace

TEST(Numbering, DaySequenceAndCodes) {
  pellory::testing::fresh_db("numbering");
  db::Session s = db::Session::writer();
  make_tables(s);

  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-01"), "SO202611010001");
  // Number 0002 is missing on purpose. The next number is the highest of that prefix and day plus
  // one, so the gap stays open and the other day and the DO series do not count.
  for (const char* no : {"SO202611010001", "SO202611010003", "SO202611020009", "DO202611010007"})
    insert(s, "doc", "order_no", no);
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-01"), "SO202611010004");
  // Longer texts that are not of our form, and shorter numbers, do not move the sequence.
  for (const char* no : {"SO20261101-copy-of-0003", "SO20261101x99999", "SO2026110177"}) insert(s, "doc", "order_no", no);
  // Still 0004, which also shows that the earlier draw reserved nothing: until a number is
  // inserted, it is offered again.
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-01"), "SO202611010004");
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-03"), "SO202611030001");
  // Past the 9999th number of a day the sequence goes on, although "…10000" sorts below "…9999" as text.
  for (const char* no : {"SO202611049999", "SO2026110410000"}) insert(s, "doc", "order_no", no);
  // The highest is chosen by value: 10000 beats 9999, and the number simply grows to five digits.
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-04"), "SO2026110410001");

  // A day is used as given; '%' and '_' in it are plain characters, not wildcards.
  insert(s, "doc", "order_no", "SO2026110100005");
  // Only the dashes are dropped from the day, giving "2026110%". Read as a pattern, this would
  // match the stored numbers of 1 November and not start at 0001.
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-0%"), "SO2026110%0001");
  EXPECT_EQ(services::next_no(s, "doc", "order_no", "SO", "2026-11-0_"), "SO2026110_0001");

  EXPECT_EQ(services::next_code(s, "item", "M"), "M0001");
  // "Mx" has no number and "P0042" has another prefix, so 7 is the highest for M.
  for (const char* code : {"M0001", "M0007", "Mx", "P0042"}) insert(s, "item", "code", code);
  EXPECT_EQ(services::next_code(s, "item", "M"), "M0008");
  // The codes in the last argument count as taken although they are not in the table.
  EXPECT_EQ(services::next_code(s, "item", "M", {"M0008"}), "M0009");
  insert(s, "item", "code", "M9999");
  EXPECT_EQ(services::next_code(s, "item", "M"), "M10000");
  // As a wildcard "_" would match the M codes; as a plain character it has no codes yet and starts
  // at 1.
  EXPECT_EQ(services::next_code(s, "item", "_"), "_0001");
}

// Vouchers count acts, not payment rows: two rows of one voucher take one number.
TEST(Numbering, ReceiptVouchers) {
  pellory::testing::fresh_db("voucher");
  db::Session s = db::Session::writer();
  s.exec("CREATE TABLE payment (id INTEGER PRIMARY KEY, voucher_no VARCHAR(30))");
  EXPECT_EQ(services::next_voucher(s, "2026-11-01"), "RC202611010001");
  // The repeated number must not push the sequence on: the highest for that day is 2, so the next
  // is 3, although three rows exist.
  for (const char* no : {"RC202611010001", "RC202611010001", "RC202611010002", "RC202611029999"})
    insert(s, "payment", "voucher_no", no);
  // A payment without a voucher number must not disturb the search.
  s.exec("INSERT INTO payment (voucher_no) VALUES (NULL)");
  EXPECT_EQ(services::next_voucher(s, "2026-11-01"), "RC202611010003");
  EXPECT_EQ(services::next_voucher(s, "2026-11-02"), "RC2026110210000");
  insert(s, "payment", "voucher_no", "RC2026110210000");
  EXPECT_EQ(services::next_voucher(s, "2026-11-02"), "RC2026110210001");
  EXPECT_EQ(services::next_voucher(s, "2026-11-03"), "RC202611030001");
}

TEST(Numbering, AuditLineIsDiscardedWithItsRequest) {
  pellory::testing::fresh_db("audit");
  {
    db::Session s = db::Session::writer();
    s.exec("CREATE TABLE audit_log (id INTEGER PRIMARY KEY, ts DATETIME, username VARCHAR(50), "
           "action VARCHAR(50) NOT NULL, target VARCHAR(50), row_id INTEGER, detail TEXT)");
    // The table is committed first, so that only the audit line is lost with the session.
    s.commit();
    services::audit(s, "admin", "删除账号", "users", 3, "x");
  }  // never committed
  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT count(*) FROM audit_log");
  q.executeStep();
  EXPECT_EQ(q.getColumn(0).getInt(), 0);
}

// Many writers drawing numbers at once: unique, gapless for the day, none refused as locked.
TEST(Numbering, ConcurrentWritersGetUniqueGaplessNumbers) {
  pellory::testing::fresh_db("concurrent");
  {
    // The tables are created and committed in a session that ends before the threads start.
    db::Session s = db::Session::writer();
    make_tables(s);
  }
  // 16 × 25 = 400 draws per series, so the last code has to be C0400.
  constexpr int kThreads = 16, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // An exception that left a thread function would end the whole program, so it is caught
        // and counted here.
        try {
          // Draw, insert and commit share one writing session. If the number were drawn outside
          // it, two threads could see the same highest value.
          db::Session s = db::Session::writer();
          insert(s, "doc", "order_no", services::next_no(s, "doc", "order_no", "SO", "2026-11-01"));
          insert(s, "item", "code", services::next_code(s, "item", "C"));
          s.commit();
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  // Readers run alongside the writers, many opening their first connection at the same moment.
  std::vector<std::thread> readers;
  for (int r = 0; r < 24; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          db::Session s = db::Session::reader();
          auto q = s.prepare("SELECT count(*) FROM doc");
          q.executeStep();
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  // Both groups are joined before the results are read, as they change the counter and the tables.
  for (auto& th : threads) th.join();
  for (auto& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);

  db::Session s = db::Session::reader();
  auto nos = s.prepare("SELECT order_no FROM doc ORDER BY order_no");
  int n = 0;
  while (nos.executeStep()) {
    char want[32];
    // The n-th number in order must be exactly n, which shows a gap or a duplicate at once. Text
    // order is enough, as 400 numbers stay within four digits.
    std::snprintf(want, sizeof want, "SO20261101%04d", ++n);
    EXPECT_EQ(nos.getColumn(0).getString(), want);
  }
  EXPECT_EQ(n, kThreads * kEach);
  // 400 different codes with C0400 as the highest leave no room for a gap.
  auto codes = s.prepare("SELECT count(DISTINCT code), max(code) FROM item");
  codes.executeStep();
  EXPECT_EQ(codes.getColumn(0).getInt(), kThreads * kEach);
  EXPECT_EQ(codes.getColumn(1).getString(), "C0400");
}
