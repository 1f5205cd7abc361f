/*
 * Checks the replay of container lines into deposit held, containers owed and cash refunded. The
 * first tests feed lines by hand, in order, and read the sums per customer or per department. The
 * last one books through the service and replays the ledger up to several cut-off days, ending
 * with a comparison to the cached account. The order of lines matters throughout, because averages
 * and the floor at zero depend on what came before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/services/deposit_replay.h"
#include "db_fixture.h"

using namespace pellory;
using services::ContainerLine;
using services::DepositReplay;

namespace {

// The fields are customer, department, kind, direction, quantity, price and amount. The customer
// is fixed at 1.
ContainerLine issue(long long qty, long long price, long long dept = 0, const std::string& kind = "三环桶") {
  return {1, dept, kind, "issue", qty, price, 0};
}
// Price 0 makes the replay refund the average deposit held per container owed.
ContainerLine ret(long long qty, long long price = 0, long long dept = 0, const std::string& kind = "三环桶") {
  return {1, dept, kind, "return", qty, price, 0};
}
// Carries an amount and no quantity, so what is owed stays the same. A positive amount lowers the
// deposit, a negative one puts it back.
ContainerLine refund(long long amount, long long dept = 0) { return {1, dept, "三环桶", "refund", 0, 0, amount}; }

}  // namespace

TEST(DepositReplay, Rules) {
  struct Case {
    const char* what;
    std::vector<ContainerLine> lines;
    long long held, owed, refunded;
  };
  // For the average, 2000 + 2 × 1500 = 5000 over 3 is 1667, leaving 3333. In the half-cent case
  // 1001 over 2 refunds 500 and leaves 501. After the 3000 refund, undoing an issue worth 4000
  // meets 1000 held and stops at 0, while refunded keeps its 3000.
  const Case cases[] = {
      {"issue charges its price per container", {issue(3, 2000)}, 6000, 3, 0},
      {"a return beyond what is owed stores the rest without refund", {issue(3, 2000), ret(5)}, 0, -2, 0},
      {"an issue against stored containers charges only the part above zero", {ret(2), issue(5, 2000)}, 6000, 3, 0},
      {"a return at 0 refunds the average", {issue(1, 2000), issue(2, 1500), ret(1)}, 3333, 2, 0},
      {"the average's half goes to the even cent", {issue(1, 500), issue(1, 501), ret(1)}, 501, 1, 0},
      {"a return at its own price", {issue(2, 2000), ret(1, 1500)}, 2500, 1, 0},
      {"a return of nothing owed refunds nothing", {ret(1), ret(1)}, 0, -2, 0},
      {"a cash refund lowers the deposit and counts as refunded", {issue(1, 2000), refund(2000)}, 0, 1, 2000},
      {"an undone refund puts it back", {issue(1, 2000), refund(2000), refund(-2000)}, 2000, 1, 0},
      {"undoing an issue after a refund stops at 0", {issue(2, 2000), refund(3000), issue(-2, 2000)}, 0, 0, 3000},
      {"a reverse return undoes the return", {issue(2, 2000), ret(1, 2000), ret(-1, 2000)}, 4000, 2, 0},
      {"an empty kind is the unknown container", {issue(1, 2000, 0, ""), ret(1, 0, 0, "未知容器")}, 0, 0, 0},
      {"departments are replayed apart", {issue(3, 2000, 5), ret(3, 0, 0)}, 6000, 0, 0},
      {"kinds are replayed apart", {issue(1, 2000, 0, "A"), ret(1, 0, 0, "B")}, 2000, 0, 0},
  };
  for (const auto& c : cases) {
    DepositReplay r;
    for (const auto& l : c.lines) r.apply(l);
    // Sums over all departments and kinds of the customer. That is why 3 owed in one department
    // and -3 in another show as 0 owed while 6000 is still held.
    const auto sums = r.customer(1);
    EXPECT_EQ(sums.held, c.held) << c.what;
    EXPECT_EQ(sums.owed, c.owed) << c.what;
    EXPECT_EQ(sums.refunded, c.refunded) << c.what;
  }
}

TEST(DepositReplay, DepartmentDetailAndCustomers) {
  DepositReplay r;
  r.apply(issue(3, 2000, 5));
  r.apply(ret(3, 0, 0));
  r.apply({2, 0, "三环桶", "issue", 1, 1000, 0});
  EXPECT_EQ(r.customer(1, 5).held, 6000);
  EXPECT_EQ(r.customer(1, 5).owed, 3);
  EXPECT_EQ(r.customer(1, 0).owed, -3);
  // A department without lines reads as zero, as does the unknown customer 3 below; neither is an
  // error.
  EXPECT_EQ(r.customer(1, 7).owed, 0);
  const auto all = r.by_customer();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at(1).held, 6000);
  EXPECT_EQ(all.at(2).held, 1000);
  EXPECT_EQ(r.customer(3).held, 0);
}

// The lines read back from the ledger up to each cut-off, and at the last day the same as the cached accounts.
TEST(DepositReplay, CutOffsOverTheLedger) {
  pellory::testing::fresh_db("deposit-replay");
  db::Session s = db::Session::writer();
  s.exec("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT, dept_mode INTEGER DEFAULT 0)");
  s.exec("CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT, container TEXT, unit TEXT)");
  s.exec("INSERT INTO customer (id, name) VALUES (1, '水店'), (2, '机关')");
  for (const auto& t : services::container_tables()) {
    s.exec(t.create);
    for (const auto& ix : t.indexes) s.exec(ix);
  }
  // The day is passed explicitly because the cut-offs select by it, independent of the order of
  // the calls.
  auto move = [&](long long customer, const char* day, long long issue, long long ret, long long price) {
    services::BucketMove m;
    m.customer_id = customer;
    m.container = "三环桶";
    m.issue = issue;
    m.ret = ret;
    m.deposit_price = price;
    m.day = day;
    services::bucket_move(s, m);
  };
  move(1, "2026-10-05", 4, 0, 2000);
  move(2, "2026-10-06", 2, 0, 3000);
  move(1, "2026-11-02", 0, 1, 0);
  services::DepositRefund r;
  r.customer_id = 1;
  r.container = "三环桶";
  r.amount = 1500;
  r.day = "2026-11-03";
  services::deposit_refund(s, r);
  // A line booked later but dated earlier still counts by its day and replays in booking order.
  move(1, "2026-10-20", 1, 0, 2000);

  // Nothing is committed, so the replay has to read through this same session. Results come in the
  // order of the cut-offs, and a cut-off day is included. For customer 1, October gives (4 + 1) ×
  // 2000 = 10000. By 2 November the return takes off 2000, leaving 8000, and the refund of 1500
  // then leaves 6500.
  const auto at = services::replay_deposits(s, std::nullopt, {"2026-10-31", "2026-11-02", "2026-12-31"});
  EXPECT_EQ(at[0].customer(1).held, 10000);
  EXPECT_EQ(at[0].customer(1).owed, 5);
  EXPECT_EQ(at[1].customer(1).held, 8000);
  EXPECT_EQ(at[2].customer(1).held, 6500);
  EXPECT_EQ(at[2].customer(1).refunded, 1500);
  EXPECT_EQ(at[2].customer(2).held, 6000);

  // Limited to customer 1, so customer 2 reads as 0 although the ledger holds 6000 for it.
  const auto one = services::replay_deposits(s, 1, {"2026-10-31", "2026-12-31"});
  EXPECT_EQ(one[0].customer(1).held, 10000);
  EXPECT_EQ(one[1].customer(2).held, 0);
  auto cached = services::find_account(s, 1, "三环桶", 0);
  ASSERT_TRUE(cached);
  // The last cut-off lies after all booked days, so the replay covers the same lines as the cached
  // account.
  EXPECT_EQ(one[1].customer(1).held, cached->deposit_held);
  EXPECT_EQ(one[1].customer(1).owed, cached->owed_qty);
}
