/*
 * Checks the bookkeeping of returnable containers and their deposits per customer, container and
 * department. Moves and refunds go through the service, which keeps a cached account next to a
 * ledger of lines; the tests compare that account with one replayed from the ledger. The random
 * test adds a third opinion, simple arithmetic that shares no code with the service. Quantities
 * are signed, so undoing a booking means booking its negative, and money is in integer cents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/http/errors.h"
#include "core/services/containers.h"
#include "db_fixture.h"

using namespace pellory;
using services::BucketMove;

namespace {

// Starts from an empty database with customer 1 and two products. The writer session ends on
// return, which frees the turn for the caller's own writer; without the commit the tables would be
// gone with it.
void setup() {
  pellory::testing::fresh_db("containers");
  db::Session s = db::Session::writer();
  s.exec("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT, dept_mode INTEGER DEFAULT 0)");
  s.exec("CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT, container TEXT, unit TEXT)");
  s.exec("INSERT INTO customer (id, name) VALUES (1, '水店')");
  s.exec("INSERT INTO product (id, name, container) VALUES (1, '17L 三环桶装水', '三环桶'), (2, '散装水', '')");
  for (const auto& t : services::container_tables()) {
    s.exec(t.create);
    for (const auto& ix : t.indexes) s.exec(ix);
  }
  s.commit();
}

// Builds a move for customer 1 and one fixed container. A price of 0 on a return asks for the
// average deposit instead of a given one.
BucketMove move(long long issue, long long ret, long long price = 0, long long damaged = 0, long long dept = 0) {
  BucketMove m;
  m.customer_id = 1;
  m.container = "三环桶";
  m.issue = issue;
  m.ret = ret;
  m.deposit_price = price;
  m.damaged = damaged;
  m.dept_id = dept;
  return m;
}

// Compares the cached account with the one rebuilt from the ledger. A failed ASSERT leaves this
// helper but not the calling test.
void expect_replay_matches(db::Session& s, long long dept = 0) {
  auto cached = services::find_account(s, 1, "三环桶", dept);
  ASSERT_TRUE(cached);
  auto replayed = services::recalc_bucket(s, 1, "三环桶", dept);
  if (!replayed) {  // an account that nothing was ever booked on
    EXPECT_EQ(cached->issued_qty + cached->returned_qty + cached->deposit_held, 0);
    return;
  }
  EXPECT_EQ(cached->issued_qty, replayed->issued_qty);
  EXPECT_EQ(cached->returned_qty, replayed->returned_qty);
  EXPECT_EQ(cached->owed_qty, replayed->owed_qty);
  EXPECT_EQ(cached->deposit_held, replayed->deposit_held);
}

// The account rules as plain arithmetic, kept apart from the service: what a customer holds and what deposit the
// shop holds for it. Deposit is charged and refunded only on the positive part of the balance.
struct Oracle {
  // balance may go below zero when a customer hands in more than was owed; held is cut off at zero
  // after each change.
  long long issued = 0, returned = 0, balance = 0, held = 0;

  void issue(long long n, long long price) {
    long long before = balance;
    balance += n;
    issued += n;
    // From a balance of -2, issuing 5 at 2000 charges 2000 × (3 - 0) = 6000, since two containers
    // come out of the stored ones. A negative n runs the same formula backwards and lowers held.
    held += price * (std::max(0LL, balance) - std::max(0LL, before));
    held = std::max(0LL, held);
  }
  void take_back(long long n, long long price) {
    long long owed = std::max(0LL, balance);
    long long unit = price;
    // 5000 over 3 gives 1666 rest 2, and 2 × 2 > 3 rounds up to 1667. 1001 over 2 is an exact half
    // on the even 500 and stays; 1003 over 2 is a half on the odd 501 and becomes 502.
    if (unit == 0 && owed > 0 && held > 0) {  // the average, a half going to the even cent
      unit = held / owed;
      long long rest = held % owed;
      if (2 * rest > owed || (2 * rest == owed && unit % 2 == 1)) ++unit;
    }
    balance -= n;
    returned += n;
    // Refunds the drop in the positive part: returning 5 with 3 owed pays for 3. With a negative n
    // the difference is negative, so the deposit is put back.
    held = std::max(0LL, held - unit * (owed - std::max(0LL, balance)));
  }
  // A negative amount undoes an earlier refund and raises the deposit again.
  void refund(long long amount) { held = std::max(0LL, held - amount); }
  // The issue is booked before the return, so containers issued in the same move already count as
  // owed when the return is priced.
  void apply(const BucketMove& m) {
    if (m.issue != 0) issue(m.issue, m.deposit_price);
    if (m.ret != 0 || m.damaged != 0) take_back(m.ret, m.deposit_price);
  }
};

}  // namespace

TEST(Containers, MovementRules) {
  setup();
  struct Step {
    BucketMove first;
    BucketMove then;
    long long owed, held;
    const char* what;
  };
  const Step steps[] = {
      {move(3, 0, 2000), move(0, 5), -2, 0, "return beyond owed refunds only what was owed"},
      {move(0, 2), move(5, 0, 2000), 3, 6000, "issue first uses stored containers, no deposit for them"},
      {move(0, 0, 0, 2), move(0, 0), 0, 0, "damaged only: balance and deposit unchanged"},
  };
  for (const auto& st : steps) {
    // Each step needs empty accounts, otherwise the balance of the one before would carry over.
    setup();
    db::Session s = db::Session::writer();
    services::bucket_move(s, st.first);
    auto a = services::bucket_move(s, st.then);
    EXPECT_EQ(a.owed_qty, st.owed) << st.what;
    EXPECT_EQ(a.deposit_held, st.held) << st.what;
    expect_replay_matches(s);
  }

  // Averages: 5000 over 3 owed gives 1667 a container; 1001 over 2 gives 500 (a half goes to the even cent).
  for (auto [held, owed, unit] : {std::tuple{5000LL, 3LL, 1667LL}, {1001LL, 2LL, 500LL}, {1003LL, 2LL, 502LL}}) {
    setup();
    db::Session s = db::Session::writer();
    auto m = move(owed, 0, 0);
    services::bucket_move(s, m);
    // The move was booked at price 0, so the deposit is planted by hand. The account and the
    // ledger must both get it: a refund line of -held adds held in the replay, and without it the
    // final comparison would fail.
    s.exec("UPDATE bucket_account SET deposit_held = " + std::to_string(held));
    s.exec("INSERT INTO bucket_txn (day, customer_id, dept_id, container, direction, amount) "
           "VALUES ('2026-11-01', 1, 0, '三环桶', 'refund', " + std::to_string(-held) + ")");
    auto a = services::bucket_move(s, move(0, 1));
    EXPECT_EQ(a.deposit_held, held - unit) << held << "/" << owed;
    // The return was sent with price 0, but its ledger line must carry the average that was worked
    // out.
    auto line = s.prepare("SELECT deposit_price FROM bucket_txn WHERE direction = 'return'");
    line.executeStep();
    EXPECT_EQ(line.getColumn(0).getInt64(), unit);
    expect_replay_matches(s);
  }
}

TEST(Containers, DepartmentsAreSeparateAccounts) {
  setup();
  db::Session s = db::Session::writer();
  s.exec("INSERT INTO customer (id, name, dept_mode) VALUES (2, '单位', 1)");
  services::bucket_move(s, move(3, 0, 2000, 0, 5));
  // A return without a department goes to department 0 and takes it to -3; it must not draw on the
  // 3 containers owed by department 5.
  auto top = services::bucket_move(s, move(0, 3, 0, 0, 0));
  EXPECT_EQ(top.owed_qty, -3);
  EXPECT_EQ(services::find_account(s, 1, "三环桶", 5)->owed_qty, 3);
  EXPECT_EQ(services::find_account(s, 1, "三环桶", 5)->deposit_held, 6000);
}

TEST(Containers, RefundsAndUndo) {
  setup();
  db::Session s = db::Session::writer();
  // Returns the refusal text of a refund, or "ok" when it is booked.
  auto refuse = [&](long long amount, const char* container) {
    services::DepositRefund r;
    r.customer_id = 1;
    r.container = container;
    r.amount = amount;
    try {
      services::deposit_refund(s, r);
      return std::string("ok");
    } catch (const http::HttpError& e) {
      return e.detail;
    }
  };
  // Has to run before the first move, while the customer has no account for this container.
  EXPECT_EQ(refuse(100, "三环桶"), "这个客户在这种容器上没有押金记录");
  services::bucket_move(s, move(1, 0, 2000));
  EXPECT_EQ(refuse(0, "三环桶"), "退款金额不能为 0");
  EXPECT_EQ(refuse(5000, "三环桶"), "在账押金只有 20.00 元，退不了 50.00 元");

  // Issue 2 at 2000 (held 4000 with the first), refund 3000, undo the issue: held stops at 0, not below.
  services::bucket_move(s, move(1, 0, 2000));
  EXPECT_EQ(refuse(3000, "三环桶"), "ok");
  auto a = services::bucket_move(s, move(-2, 0, 2000));
  EXPECT_EQ(a.deposit_held, 0);
  expect_replay_matches(s);
  EXPECT_EQ(services::product_container(s, 1), "三环桶");
  // A product with an empty container goes by its own name, and an id without a product gets the
  // unknown container.
  EXPECT_EQ(services::product_container(s, 2), "散装水");
  EXPECT_EQ(services::product_container(s, 99), "未知容器");
}

// Random issues, returns, refunds and their undoing: the replayed account equals the cache after every step, and
// both equal the plain arithmetic of the oracle.
TEST(Containers, ReplayAlwaysEqualsCache) {
  // The fixed seed lets a failing round and step be reached again by the same build.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 20; ++round) {
    setup();
    db::Session s = db::Session::writer();
    Oracle oracle;
    std::vector<BucketMove> done;
    std::vector<long long> refunds;
    for (int step = 0; step < 60; ++step) {
      int kind = rng() % 5;
      if (kind == 0 || kind == 1) {
        auto m = move(rng() % 6, 0, (rng() % 3) * 1000);
        // Three of four returns carry price 0 and so take the average path; half of them also
        // report a damaged container.
        if (kind == 1) m = move(0, rng() % 6, (rng() % 4) ? 0 : 1500, rng() % 2);
        services::bucket_move(s, m);
        oracle.apply(m);
        done.push_back(m);
      } else if (kind == 2 && !done.empty()) {
        // Undoes the latest move by negating its quantities while keeping its price. Refunds may
        // have been booked in between, so the deposit can hit the floor at zero here.
        BucketMove undo = done.back();
        done.pop_back();
        undo.issue = -undo.issue;
        undo.ret = -undo.ret;
        undo.damaged = -undo.damaged;
        services::bucket_move(s, undo);
        oracle.apply(undo);
      } else if (kind == 3) {
        auto a = services::find_account(s, 1, "三环桶", 0);
        if (a && a->deposit_held > 0) {
          services::DepositRefund r;
          r.customer_id = 1;
          r.container = "三环桶";
          // Picks 1 up to the whole deposit held, which keeps the refund within what the service
          // accepts.
          r.amount = 1 + static_cast<long long>(rng() % a->deposit_held);
          services::deposit_refund(s, r);
          oracle.refund(r.amount);
          refunds.push_back(r.amount);
        }
      } else if (kind == 4 && !refunds.empty()) {
        services::DepositRefund r;
        r.customer_id = 1;
        r.container = "三环桶";
        r.amount = -refunds.back();
        refunds.pop_back();
        services::deposit_refund(s, r);
        oracle.refund(r.amount);
      }
      if (auto a = services::find_account(s, 1, "三环桶", 0)) {
        expect_replay_matches(s);
        EXPECT_EQ(a->issued_qty, oracle.issued) << "round " << round << " step " << step;
        EXPECT_EQ(a->returned_qty, oracle.returned) << "round " << round << " step " << step;
        EXPECT_EQ(a->owed_qty, oracle.balance) << "round " << round << " step " << step;
        EXPECT_EQ(a->deposit_held, oracle.held) << "round " << round << " step " << step;
      }
      // Stops at the first mismatch, since later steps build on the same wrong state. It also
      // catches an ASSERT that failed inside the helper.
      if (::testing::Test::HasFailure()) return;
    }
  }
}
