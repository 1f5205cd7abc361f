// Money over real HTTP: taking payments and their refusals, the allocation plan, the receivables against the order
// list, voucher voids, the payment list and the water ticket ledger. Products, customers, departments and opening
// debts are booked straight into the server's database file; orders go through the order endpoint.
#include <tuple>

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// The tests share one server and database but each makes its own customers, and keeps mostly to
// its own month. That matters for the voucher numbers: the tests that compare one in full expect
// to have the first payments of that day, so another payment booked on 2026-03-02 or 2026-04-03
// would shift them.
class Money : public StoreSuite {
 protected:
  // The store has to be running before the logins and before the database session is opened. The
  // products and their stock are committed together before the first test. A stock of 1000 each is
  // far more than the orders in the tests take.
  static void SetUpTestSuite() {
    start_store();
    finance = server->login("caiwu", "580274");
    warehouse = server->login("cangku", "580274");
    db::Session s = db::Session::writer();
    // Money is in cents throughout. The returnable products share one container name, so a bucket
    // of either counts towards the same container balance, although their deposits differ.
    auto product = [&](const char* name, int returnable, int deposit, int price, int ticket_qty) {
      return insert_row(s, "product", {{"name", name}, {"container", returnable ? "测试桶" : ""}, {"unit", "桶"},
                                       {"is_returnable", returnable}, {"default_deposit", deposit},
                                       {"standard_price", price}, {"ticket_qty", ticket_qty}, {"active", 1}});
    };
    water = product("测试桶水", 1, 400, 1000, 1);    // 10.00 a bucket, 4.00 deposit
    bottles = product("测试瓶水", 0, 0, 2000, 0);    // 20.00 a case
    big = product("大桶水", 1, 2000, 10000, 0);      // 100.00 a bucket, 20.00 deposit
    services::move_stock(s, water, 1000, "adjust");
    services::move_stock(s, bottles, 1000, "adjust");
    services::move_stock(s, big, 1000, "adjust");
    s.commit();
  }

  // Every customer is put in the same region, which the receivables check reads back. With
  // dept_mode 1 the customer's orders and payments can be split by department.
  static long long customer(const std::string& name, int dept_mode = 0) {
    return insert_row("customer", {{"name", name}, {"region", "东区"}, {"dept_mode", dept_mode}});
  }
  static long long order(long long customer_id, const std::string& day, json items) {
    return post_order(*server, boss, customer_id, day, std::move(items));
  }
  static Answer pay(json body, const std::string& token = boss) { return server->post("/api/payments", body, token); }
  // The namespace has to be spelled out: inside the class this method hides the helper of the same
  // name, and a plain call would look at this one-argument version.
  static json receivable_row(long long customer_id) {
    return pellory::testing::receivable_row(*server, boss, customer_id);
  }
  // Looks through one page of up to 200 orders, so the order has to be on it. One that is not
  // found comes back as null, and the caller's comparisons then fail on the missing figures.
  static json order_row(long long order_id) {
    auto list = server->get("/api/outbound?size=200", boss).body["data"];
    for (const auto& row : list)
      if (row["id"] == order_id) return row;
    return nullptr;
  }
  // What a refused request must leave untouched.
  static std::vector<long long> written() {
    // The row count of each table a payment or ticket can add to. The audit log is among them, so
    // a refused request must not leave an entry there either.
    std::vector<long long> out;
    for (const char* t : {"payment", "payment_alloc", "opening_alloc", "ticket_txn", "audit_log"})
      out.push_back(count(std::string("SELECT count(*) FROM ") + t));
    return out;
  }

  static std::string finance, warehouse;
  static long long water, bottles, big;
};
std::string Money::finance, Money::warehouse;
long long Money::water, Money::bottles, Money::big;

}  // namespace

// Every refusal of a payment with its status and text, in the order the checks run; none writes anything.
TEST_F(Money, PaymentRefusalsWriteNothing) {
  // The three customers cover different refusals: the first has a live and a voided order, the
  // second owns an order that is foreign to the first, and the third has two active departments
  // and a disabled one.
  const long long a = customer("退款甲"), other = customer("别家乙"), office = customer("单位丙", 1);
  const long long ka = add_dept(office, "一科"), kb = add_dept(office, "二科"), off = add_dept(office, "停用科", 0);
  const long long own = order(a, "2026-03-01", {order_line(bottles, 2)});  // 40.00 goods
  const long long foreign = order(other, "2026-03-01", {order_line(bottles, 1)});
  const long long gone = order(a, "2026-03-01", {order_line(bottles, 1)});
  ASSERT_EQ(server->post("/api/outbound/" + std::to_string(gone) + "/void", json::object(), boss).status, 200);
  // 40.00 to 一科 and 10.00 of goods + 4.00 deposit to 二科.
  const long long split = order(office, "2026-03-01", {order_line(bottles, 2, ka), order_line(water, 1, kb)});
  // A low-tier user who did not open any of the orders so far. The cases need a real token for it,
  // since the answers depend on who opened the order.
  auto made = server->post("/api/auth/users", {{"username", "songhuo"}, {"password", "送货员密码1"},
                                               {"display_name", "小李"}, {"weight", "low"}}, boss);
  ASSERT_EQ(made.status, 200) << made.text;
  const std::string low = server->login("songhuo", "送货员密码1");

  struct Case {
    json body;
    std::string token;
    int status;
    std::string detail;
  };
  const std::string ceiling_tail = "。如果这个客户的钱已经在「回款」里整户收过了，这张单就不该再收，否则会重复记账";
  // Some bodies show the order of the checks. In the allocation case with order 0 and then a
  // negative amount, the amount is reported, so amounts are looked at before any order is searched
  // for. Parts are checked one by one: 100 and -1 add up to a positive 99 and are still refused. A
  // negative order id means the opening balance of the customer with that number, so -other points
  // at someone else's old debt.
  const std::vector<Case> cases = {
      {{{"customer_id", 999999}, {"amount", 100}}, boss, 404, "客户不存在"},
      {{{"customer_id", a}, {"amount", 100}, {"order_id", 999999}}, boss, 404, "关联的出库单不存在"},
      {{{"customer_id", a}, {"amount", 100}, {"order_id", foreign}}, boss, 400, "这张出库单不属于该客户，不能按单收款"},
      {{{"customer_id", a}, {"amount", 100}, {"order_id", gone}}, boss, 400, "该出库单已红冲，不能收款"},
      {{{"customer_id", a}, {"amount", 100}}, low, 403,
       "没有回款权限：只能给自己开的出库单收款；单独收款请找有回款权限的账号"},
      {{{"customer_id", a}, {"amount", 100}, {"order_id", own}}, low, 403,
       "这张单是「老板」开的，只有他本人或有回款权限的账号能收款"},
      {{{"customer_id", a}}, boss, 400, "收款金额不能为 0"},
      {{{"customer_id", a}, {"amount", 0}, {"parts", {{{"amount", 0}, {"method", "微信"}}}}}, boss, 400,
       "收款金额不能为 0"},
      {{{"customer_id", a}, {"amount", -100}}, boss, 400, "每笔金额必须大于 0（退款请走退票/红冲）"},
      {{{"customer_id", a}, {"parts", {{{"amount", 100}}, {{"amount", -1}}}}}, boss, 400,
       "每笔金额必须大于 0（退款请走退票/红冲）"},
      {{{"customer_id", a}, {"amount", 100}, {"method", "支付宝"}}, boss, 400,
       "收款方式「支付宝」不在可选列表里：刷新页面重选，或到设置页把「支付宝」加进收款方式"},
      {{{"customer_id", office}, {"parts", {{{"amount", 100}, {"dept_id", 999999}}}}}, boss, 400,
       "部门不属于这个客户，请重新选择"},
      {{{"customer_id", office}, {"parts", {{{"amount", 100}, {"dept_id", off}}}}}, boss, 400,
       "「停用科」已停用，新收款不能选它"},
      {{{"customer_id", office}, {"order_id", split}, {"parts", {{{"amount", 100}, {"dept_id", ka}},
                                                                  {{"amount", 100}, {"dept_id", kb}}}}}, boss, 400,
       "按单收款只能收同一个部门的钱：这张单跨了部门，请每行填一个部门分开收，或者到「回款」里整户收"},
      // Without a department the whole order is the ceiling; with one, that department's share.
      {{{"customer_id", office}, {"order_id", split}, {"amount", 5401}}, boss, 400,
       "这张单现在只剩 ￥54.00 没收（货款 ￥50.00 + 押金 ￥4.00），这次要收 ￥54.01" + ceiling_tail},
      {{{"customer_id", office}, {"order_id", split}, {"parts", {{{"amount", 1401}, {"dept_id", kb}}}}}, boss, 400,
       "「二科」在这张单上现在只剩 ￥14.00 没收（货款 ￥10.00 + 押金 ￥4.00），这次要收 ￥14.01" + ceiling_tail},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", 0}, {"amount", 10}}, {{"order_id", own}, {"amount", -1}}}}},
       boss, 400, "冲抵金额不能为负"},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", 0}, {"amount", 10}}}}}, boss, 400,
       "要冲抵的单据不属于这个客户，或已经红冲了"},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", foreign}, {"amount", 10}}}}}, boss, 400,
       "要冲抵的单据不属于这个客户，或已经红冲了"},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", gone}, {"amount", 10}}}}}, boss, 400,
       "要冲抵的单据不属于这个客户，或已经红冲了"},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", -other}, {"amount", 10}}}}}, boss, 400,
       "老账只能冲本客户自己的"},
      {{{"customer_id", a}, {"amount", 100}, {"allocs", {{{"order_id", own}, {"amount", 60}}, {{"order_id", -a}, {"amount", 41}}}}},
       boss, 400, "冲抵合计 ￥1.01 超过了这次收款 ￥1.00"},
  };
  // Taken after the set-up is complete, since the orders, the void and the new user must not count
  // as something a refused payment wrote.
  const auto before = written();
  for (const auto& c : cases) {
    auto r = pay(c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.text;
    EXPECT_EQ(r.body["detail"], c.detail) << c.body.dump();
  }
  // One comparison covers all the cases together. If it fails, the position in the list tells the
  // table, and the statuses above help to find the case.
  EXPECT_EQ(written(), before);

  // The limits themselves pass: the whole order exactly, then allocation entries that add up to the total.
  auto exact = pay({{"customer_id", office}, {"order_id", split}, {"amount", 5400}, {"day", "2026-03-02"}});
  ASSERT_EQ(exact.status, 200) << exact.text;
  EXPECT_EQ(exact.body["data"]["voucher_no"], "RC202603020001");
  // The entries 60 + 40 + 0 use up the payment of 100 to the cent. An amount of 0 is accepted
  // where a negative one is not, and the customer's own opening balance may be named although no
  // opening debt was booked for it here.
  auto full = pay({{"customer_id", a}, {"amount", 100}, {"day", "2026-03-02"},
                   {"allocs", {{{"order_id", own}, {"amount", 60}}, {{"order_id", -a}, {"amount", 40}}, {{"order_id", own}, {"amount", 0}}}}});
  ASSERT_EQ(full.status, 200) << full.text;
  EXPECT_EQ(full.body["data"]["voucher_no"], "RC202603020002");
  // The low tier may take money against an order it opened itself.
  auto mine = server->post("/api/outbound", {{"customer_id", a}, {"day", "2026-03-03"}, {"driver", "x"},
                                             {"items", {order_line(bottles, 1)}}}, low);
  ASSERT_EQ(mine.status, 200) << mine.text;
  auto by_low = pay({{"customer_id", a}, {"amount", 2000}, {"order_id", mine.body["data"]["id"]}}, low);
  EXPECT_EQ(by_low.status, 200) << by_low.text;
}

// One voucher for a cash and a WeChat part; the allocation entries poured into the parts in order: cash 300.00
// and WeChat 200.00 against entries of 250.00 and 200.00 give 250/50 from cash and 150 from WeChat, the last
// 50.00 unallocated even though nothing else is owed on the orders.
TEST_F(Money, OneVoucherAndTheAllocationPlan) {
  // The customer has nothing but these two orders, so every figure below comes from the one
  // voucher.
  const long long c = customer("分配丁");
  const long long o1 = order(c, "2026-04-01", {order_line(bottles, 15)});  // 300.00
  const long long o2 = order(c, "2026-04-02", {order_line(bottles, 10)});  // 200.00
  auto r = pay({{"customer_id", c}, {"day", "2026-04-03"}, {"remark", "月底结"},
                {"parts", {{{"method", "现金"}, {"amount", 30000}}, {{"method", "微信"}, {"amount", 20000}}}},
                {"allocs", {{{"order_id", o1}, {"amount", 25000}}, {{"order_id", o2}, {"amount", 20000}}}}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["message"], "已收款 ￥500.00（现金 300.00 + 微信 200.00）");
  EXPECT_EQ(r.body["data"]["total"], 50000);
  const std::string voucher = r.body["data"]["voucher_no"];
  EXPECT_EQ(voucher, "RC202604030001");
  // Each part is a payment row of its own, and the shared voucher number ties them together. The
  // order id stays NULL, because the request names orders only in its allocation entries and not
  // as the order being paid.
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE voucher_no = '" + voucher +
                  "' AND status = 'OK' AND operator = '老板' AND remark = '月底结' AND order_id IS NULL"),
            2);

  // The answer to a payment does not show how the money was spread, so the stored allocation rows
  // are read directly.
  db::Session s = db::Session::reader();
  // Sorting by the allocation id makes the comparison cover the order in which the entries were
  // filled, not just the amounts.
  auto q = s.prepare(
      "SELECT p.method, a.order_id, a.amount FROM payment_alloc a JOIN payment p ON p.id = a.payment_id "
      "WHERE p.voucher_no = ? ORDER BY a.id");
  q.bind(1, voucher);
  std::vector<std::tuple<std::string, long long, long long>> plan;
  while (q.executeStep()) plan.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64());
  const std::vector<std::tuple<std::string, long long, long long>> want = {
      {"现金", o1, 25000}, {"现金", o2, 5000}, {"微信", o2, 15000}};
  EXPECT_EQ(plan, want);

  // Order 1 still shows 50.00 open, because its entry gave it 250.00 of 300.00 and the rest of the
  // voucher was not added on its own. The receivables set that open 50.00 against the 50.00 in
  // advance, so nothing is due: 500.00 of goods against 500.00 paid.
  EXPECT_EQ(order_row(o1)["goods_unpaid"], 5000);
  EXPECT_EQ(order_row(o2)["goods_unpaid"], 0);
  auto row = receivable_row(c);
  EXPECT_EQ(row["goods_due"], 0);
  EXPECT_EQ(row["prepaid"], 5000);
  EXPECT_EQ(row["total_due"], 0);

  // The row id of the entry is the customer's and not that of a payment, as one voucher can have
  // several payment rows.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = '收款' AND target = 'payment' AND row_id = " +
                  std::to_string(c) + " AND detail = '" + voucher + " 分配丁 现金 300.00 + 微信 200.00'"),
            1);
}

// An opening debt, two orders, a whole-customer payment and one against an order; and a customer with two
// departments paying from one of them. The receivables and the order list agree figure by figure.
TEST_F(Money, ReceivablesAgreeWithTheOrderList) {
  // The customer owes 50.00 from before, 100.00 plus 40.00 deposit on the first order and 80.00 on
  // the second. The payments are 120.00 for the customer as a whole and 80.00 for the second
  // order.
  const long long c = customer("老客戊");
  add_opening_debt(c, "2026-01-02", 5000);
  const long long o1 = order(c, "2026-01-05", {order_line(water, 10)});    // 100.00 goods, 40.00 deposit
  const long long o2 = order(c, "2026-01-10", {order_line(bottles, 4)});   // 80.00
  ASSERT_EQ(pay({{"customer_id", c}, {"amount", 12000}, {"day", "2026-01-05"}}).status, 200);
  ASSERT_EQ(pay({{"customer_id", c}, {"amount", 8000}, {"order_id", o2}, {"day", "2026-01-12"}}).status, 200);

  // The opening debt and 70.00 of order 1 from the whole-customer money; order 2 from its own payment.
  auto r1 = order_row(o1), r2 = order_row(o2);
  // What the opening debt leaves of the first payment is 120.00 - 50.00 = 70.00. Goods of 30.00
  // stay open, and the deposit of 40.00 is untouched because it comes after the goods.
  EXPECT_EQ(r1["paid_amount"], 7000);
  EXPECT_EQ(r1["goods_unpaid"], 3000);
  EXPECT_EQ(r1["deposit_unpaid"], 4000);
  EXPECT_EQ(r1["unpaid"], 7000);
  EXPECT_EQ(r2["paid_amount"], 8000);
  EXPECT_EQ(r2["unpaid"], 0);
  auto row = receivable_row(c);
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["customer_name"], "老客戊");
  EXPECT_EQ(row["region"], "东区");
  EXPECT_EQ(row["settle_type"], "现结");
  // The goods figure includes the opening debt: 50.00 + 100.00 + 80.00 = 230.00. Less the 200.00
  // paid this gives the 30.00 due, and the unpaid deposit brings the total to 70.00.
  EXPECT_EQ(row["goods_amount"], 23000);
  EXPECT_EQ(row["paid"], 20000);
  EXPECT_EQ(row["opening"], 5000);
  EXPECT_EQ(row["opening_unpaid"], 0);
  EXPECT_EQ(row["goods_due"], 3000);
  EXPECT_EQ(row["deposit_held"], 4000);
  EXPECT_EQ(row["total_due"], 7000);  // what order 1 still shows as unpaid
  EXPECT_EQ(row["prepaid"], 0);
  EXPECT_EQ(row["bucket_owed"], 10);
  EXPECT_EQ(row["overdue"], true);

  // The department customer: 40.00 to 一科, 100.00 + 40.00 deposit to 二科; 150.00 from 二科 covers its goods and
  // its deposit and leaves 10.00 in advance, while 一科 still owes 40.00.
  const long long office = customer("单位己", 1);
  const long long k1 = add_dept(office, "一科"), k2 = add_dept(office, "二科");
  // One order with a line for each department, so that a payment for one of them must leave the
  // other's line open.
  const long long o3 = order(office, "2026-02-01", {order_line(bottles, 2, k1), order_line(water, 10, k2)});
  ASSERT_EQ(pay({{"customer_id", office}, {"day", "2026-02-03"}, {"parts", {{{"amount", 15000}, {"dept_id", k2}}}}})
                .status,
            200);
  // The order takes 140.00 of the 150.00. The last 10.00 is not moved over to the other
  // department's line, so the order still shows 40.00 unpaid.
  EXPECT_EQ(order_row(o3)["paid_amount"], 14000);
  EXPECT_EQ(order_row(o3)["unpaid"], 4000);
  auto drow = receivable_row(office);
  EXPECT_EQ(drow["goods_amount"], 14000);
  EXPECT_EQ(drow["paid"], 15000);
  // At customer level the advance is set off: 40.00 open less 10.00 in advance is 30.00. This is
  // why the total here is lower than the unpaid figure on the order and in the department rows.
  EXPECT_EQ(drow["goods_due"], 3000);
  EXPECT_EQ(drow["prepaid"], 1000);
  EXPECT_EQ(drow["deposit_held"], 4000);
  EXPECT_EQ(drow["total_due"], 3000);
  EXPECT_EQ(drow["dept_mode"], 1);
  const json depts = drow["depts"];
  ASSERT_EQ(depts.size(), 2u) << depts.dump();
  EXPECT_EQ(depts[0], json({{"dept_id", k1}, {"goods", 4000}, {"deposit", 0}, {"goods_unpaid", 4000},
                            {"deposit_unpaid", 0}, {"paid", 0}, {"received", 0}, {"unpaid", 4000},
                            {"dept_name", "一科"}}));
  // Whole objects are compared, so a missing or extra key fails too. The received figure is the
  // money that came in, 150.00, and paid is the part used for goods and deposit, 140.00; the
  // difference is the advance.
  EXPECT_EQ(depts[1], json({{"dept_id", k2}, {"goods", 10000}, {"deposit", 4000}, {"goods_unpaid", 0},
                            {"deposit_unpaid", 0}, {"paid", 14000}, {"received", 15000}, {"unpaid", 0},
                            {"dept_name", "二科"}}));

  // Money against an order whose lines all belong to 一科 is booked on 一科 even without a department.
  const long long o4 = order(office, "2026-02-05", {order_line(bottles, 1, k1)});
  ASSERT_EQ(pay({{"customer_id", office}, {"amount", 2000}, {"order_id", o4}, {"day", "2026-02-05"}}).status, 200);
  // The helper returns the number in the query's first column, so here it reads the department id
  // itself. The order has a single payment, which makes the row unique.
  EXPECT_EQ(count("SELECT dept_id FROM payment WHERE order_id = " + std::to_string(o4)), k1);

  // Sorted by what is due, largest first.
  auto all = server->get("/api/receivables", boss).body["data"];
  // Compares neighbours from the second row on, over the customers of all tests run so far. Equal
  // amounts may stand in any order.
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(all[i - 1]["total_due"].get<long long>(), all[i]["total_due"].get<long long>());
}

// The total due closes where the customer statement does: a paid deposit is not owed again, a returned container
// turns it into credit, and a cash refund of the deposit settles that credit. An opening credit alone is listed.
TEST_F(Money, TotalDueCountsTheDepositOnce) {
  // Goods and deposit are paid in full, 120.00, so the starting point is a total of 0 with one
  // container out.
  const long long c = customer("押金庚");
  const long long o = order(c, "2026-05-01", {order_line(big, 1)});  // 100.00 goods, 20.00 deposit
  ASSERT_EQ(pay({{"customer_id", c}, {"amount", 12000}, {"order_id", o}, {"day", "2026-05-01"}}).status, 200);
  EXPECT_EQ(receivable_row(c)["total_due"], 0);
  {
    // The inner block closes the writing session before the server is asked again. The return is
    // booked through the service and not over HTTP, and is committed so that the server can see
    // it.
    db::Session s = db::Session::writer();
    services::BucketMove m;
    m.customer_id = c;
    m.container = "测试桶";
    m.ret = 1;
    m.day = "2026-05-02";
    services::bucket_move(s, m);
    s.commit();
  }
  // Returning the container gives the customer a claim to the 20.00 deposit, which shows as a
  // negative total.
  EXPECT_EQ(receivable_row(c)["total_due"], -2000);

  // The second customer gets the deposit back in cash while the container stays out: no deposit is
  // held, one bucket is still owed, and the total stays at 0.
  const long long kept = customer("押金辛");
  const long long o2 = order(kept, "2026-05-01", {order_line(big, 1)});
  ASSERT_EQ(pay({{"customer_id", kept}, {"amount", 12000}, {"order_id", o2}, {"day", "2026-05-01"}}).status, 200);
  auto refund = server->post("/api/buckets/deposit-refund",
                             {{"customer_id", kept}, {"container", "测试桶"}, {"amount", 2000}}, boss);
  ASSERT_EQ(refund.status, 200) << refund.text;
  auto row = receivable_row(kept);
  EXPECT_EQ(row["total_due"], 0);
  EXPECT_EQ(row["deposit_held"], 0);
  EXPECT_EQ(row["bucket_owed"], 1);

  const long long credit = customer("预存壬");
  // A negative opening debt is money the customer has in advance. With no orders at all, being
  // listed is part of what is tested. The credit shows in the total, while the goods due stay at 0
  // and do not go negative.
  add_opening_debt(credit, "2026-01-01", -3000);
  auto crow = receivable_row(credit);
  ASSERT_TRUE(crow.is_object());
  EXPECT_EQ(crow["total_due"], -3000);
  EXPECT_EQ(crow["goods_due"], 0);
}

// The proposal for a new payment: oldest goods first, the named order first, deposits never, nothing written.
TEST_F(Money, AllocationPreview) {
  // Goods open are 10.00 from before, 20.00 on the first order and 20.00 on the second; the first
  // order also has a deposit of 8.00.
  const long long c = customer("预览癸");
  add_opening_debt(c, "2026-06-01", 1000);
  const long long o1 = order(c, "2026-06-02", {order_line(water, 2)});   // 20.00 + 8.00 deposit
  const long long o2 = order(c, "2026-06-03", {order_line(bottles, 1)}); // 20.00
  auto p = server->get("/api/payments/alloc-preview?customer_id=" + std::to_string(c) + "&amount=2500&order_id=" +
                           std::to_string(o2), boss);
  ASSERT_EQ(p.status, 200) << p.text;
  const json d = p.body["data"];
  EXPECT_EQ(d["amount"], 2500);
  EXPECT_EQ(d["used"], 2500);
  EXPECT_EQ(d["unallocated"], 0);
  // The rows are listed by age, but the money is not given out in that order. The named second
  // order takes its 20.00 first, the remaining 5.00 goes to the opening debt as the oldest, and
  // the first order gets nothing.
  ASSERT_EQ(d["allocs"].size(), 3u) << d.dump();
  // The opening debt has no order of its own and appears under the customer's id with a minus
  // sign.
  EXPECT_EQ(d["allocs"][0]["order_id"], -c);
  EXPECT_EQ(d["allocs"][0]["order_no"], "初始建账");
  EXPECT_EQ(d["allocs"][0]["take"], 500);
  EXPECT_EQ(d["allocs"][1]["order_id"], o1);
  EXPECT_EQ(d["allocs"][1]["take"], 0);
  EXPECT_EQ(d["allocs"][1]["deposit_unpaid"], 800);
  EXPECT_EQ(d["allocs"][2]["take"], 2000);
  EXPECT_EQ(d["allocs"][2]["this_one"], true);

  // Without a named order 90.00 covers all goods, 10.00 + 20.00 + 20.00 = 50.00. The other 40.00
  // stays free although 8.00 of deposit is open. That the full 50.00 is still there to be covered
  // also shows that the first preview booked nothing.
  auto more = server->get("/api/payments/alloc-preview?customer_id=" + std::to_string(c) + "&amount=9000", boss);
  EXPECT_EQ(more.body["data"]["used"], 5000);
  EXPECT_EQ(more.body["data"]["unallocated"], 4000);
  EXPECT_EQ(server->get("/api/payments/alloc-preview?customer_id=999999", boss).body["detail"], "客户不存在");
}

// Whole vouchers voided by the boss or finance, singly or in a batch; the list with its filters and totals.
TEST_F(Money, VoidsAndTheList) {
  // Three vouchers but four payment rows, since the first has a cash and a WeChat part. The list
  // and its totals count rows, while a void works on the voucher.
  const long long c = customer("红冲子");
  auto v1 = pay({{"customer_id", c}, {"day", "2026-07-01"},
                 {"parts", {{{"method", "现金"}, {"amount", 300}}, {{"method", "微信"}, {"amount", 200}}}}});
  auto v2 = pay({{"customer_id", c}, {"day", "2026-07-02"}, {"amount", 700}, {"method", "对公"}});
  auto v3 = pay({{"customer_id", c}, {"day", "2026-07-02"}, {"amount", 900}});
  const std::string n1 = v1.body["data"]["voucher_no"], n2 = v2.body["data"]["voucher_no"],
                    n3 = v3.body["data"]["voucher_no"];

  const std::string list = "/api/payments?customer_id=" + std::to_string(c);
  auto l = server->get(list, boss).body;
  EXPECT_EQ(l["total"], 4);
  EXPECT_EQ(l["summary"]["amount"], 2100);
  EXPECT_EQ(l["days"], json::parse(R"([{"day":"2026-07-02","count":2,"amount":1600},
                                       {"day":"2026-07-01","count":2,"amount":500}])"));
  EXPECT_EQ(l["data"][0]["voucher_no"], n3);  // newest day first, ties by id
  EXPECT_EQ(l["data"][0]["customer_name"], "红冲子");
  EXPECT_EQ(l["data"][0]["status"], "OK");
  // A payment without an order or department gives empty strings here, not null.
  EXPECT_EQ(l["data"][0]["order_no"], "");
  EXPECT_EQ(l["data"][0]["dept_name"], "");
  EXPECT_EQ(server->get(list + "&method=%E5%AF%B9%E5%85%AC", boss).body["total"], 1);  // 对公
  // Searching for a voucher number finds both of its parts.
  EXPECT_EQ(server->get(list + "&q=" + n1, boss).body["total"], 2);
  EXPECT_EQ(server->get(list + "&sort=amount&order=asc", boss).body["data"][0]["amount"], 200);

  auto refused = server->post("/api/payments/" + n1 + "/void", json::object(), warehouse);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "仅老板/财务可红冲收款");
  auto done = server->post("/api/payments/" + n1 + "/void", json::object(), finance);
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["message"], "凭证 " + n1 + " 已红冲");
  // Voiding marks both parts and keeps the rows, which is why the list can still show them on
  // request.
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE voucher_no = '" + n1 + "' AND status = 'VOID'"), 2);
  EXPECT_EQ(server->post("/api/payments/" + n1 + "/void", json::object(), boss).body["detail"], "该凭证已红冲");
  EXPECT_EQ(server->post("/api/payments/RC0/void", json::object(), boss).status, 404);

  // The 5.00 of the first voucher is gone from the default list: 21.00 becomes 16.00.
  auto after = server->get(list, boss).body;
  EXPECT_EQ(after["total"], 2);
  EXPECT_EQ(after["summary"]["amount"], 1600);
  auto with_void = server->get(list + "&include_void=true", boss).body;
  EXPECT_EQ(with_void["total"], 4);
  // Voided rows keep their place by day, so the two of 2026-07-01 come last among the four.
  EXPECT_EQ(with_void["data"][3]["status"], "VOID");

  EXPECT_EQ(server->post("/api/payments/void-batch", {{"nos", json::array()}}, boss).body["detail"], "没有选中凭证");
  // The limit is on the number of entries, even if they repeat one voucher. Nothing is voided by
  // the refused request, so this voucher is still there for the batch below.
  auto many = server->post("/api/payments/void-batch", {{"nos", std::vector<std::string>(201, n2)}}, boss);
  EXPECT_EQ(many.status, 400);
  EXPECT_EQ(many.body["detail"], "一次最多红冲 200 张");
  // The already voided voucher stands between two good ones to show that a failure does not stop
  // the batch. The sum counts just what this call voided, 7.00 + 9.00 = 16.00.
  auto batch = server->post("/api/payments/void-batch", {{"nos", {n2, n1, n3, "RCX"}}}, finance);
  ASSERT_EQ(batch.status, 200) << batch.text;
  EXPECT_EQ(batch.body["message"], "已红冲 2 张，冲回 ￥16.00；2 张没成（" + n1 + "：该凭证已红冲；RCX：凭证不存在）");
  EXPECT_EQ(batch.body["data"]["done"], 2);
  EXPECT_EQ(batch.body["data"]["failed"], 2);
  EXPECT_EQ(server->get(list, boss).body["total"], 0);
}

// Tickets sold, used and refunded with their balance checks; a sale with money is a payment that pays goods.
TEST_F(Money, WaterTickets) {
  const long long c = customer("水票丑");
  // An unpaid order of 100.00, the same amount as the ticket sale below, so that the sale can
  // settle it exactly.
  const long long o = order(c, "2026-08-01", {order_line(bottles, 5)});  // 100.00
  // Fills in the customer every time and the day if none is given. The body is taken by value, so
  // the bodies in the case table stay as written.
  const auto book = [&](json body) {
    body["customer_id"] = c;
    if (!body.contains("day")) body["day"] = "2026-08-02";
    return server->post("/api/tickets", body, boss);
  };
  const auto before = written();
  struct Case {
    json body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{"direction", "sell"}, {"qty", 1}}, 400, "方向只能是 issue/use/refund"},
      {{{"direction", "issue"}, {"qty", 0}}, 400, "张数必须大于 0"},
      {{{"direction", "use"}, {"qty", 1}}, 400, "水票丑 水票结余只有 0 张，本次使用 1 张超出结余，请先核对是否漏登售出"},
  };
  for (const auto& k : cases) {
    auto r = book(k.body);
    EXPECT_EQ(r.status, k.status) << r.text;
    EXPECT_EQ(r.body["detail"], k.detail);
  }
  // Goes to the endpoint directly, because the helper above would replace the unknown customer
  // with the real one.
  EXPECT_EQ(server->post("/api/tickets", {{"customer_id", 999999}, {"direction", "issue"}, {"qty", 1}}, boss).status,
            404);
  EXPECT_EQ(written(), before);

  auto sold = book({{"direction", "issue"}, {"qty", 10}, {"amount", 10000}});
  ASSERT_EQ(sold.status, 200) << sold.text;
  EXPECT_EQ(sold.body["message"], "水票已登记");
  // A ticket booking with an amount also writes a payment, and the flag says so. The payment
  // belongs to no order and no department.
  EXPECT_EQ(sold.body["data"]["counted_as_cash"], true);
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE customer_id = " + std::to_string(c) +
                  " AND method = '水票' AND amount = 10000 AND remark = '售出水票 10 张' AND dept_id = 0"),
            1);
  // The sale pays the order like any whole-customer money.
  EXPECT_EQ(order_row(o)["unpaid"], 0);
  EXPECT_EQ(receivable_row(c)["goods_due"], 0);

  // No amount was sent, so no payment is made. The balance is now 10 - 3 = 7, which is the limit
  // the next refund runs into.
  EXPECT_EQ(book({{"direction", "use"}, {"qty", 3}}).body["data"]["counted_as_cash"], false);
  EXPECT_EQ(book({{"direction", "refund"}, {"qty", 8}}).body["detail"],
            "水票丑 水票结余只有 7 张，本次退回 8 张超出结余，请先核对是否漏登售出");
  // The amount of a refund is negative and is stored as it is, which makes a payment of -20.00.
  ASSERT_EQ(book({{"direction", "refund"}, {"qty", 2}, {"amount", -2000}}).status, 200);
  EXPECT_EQ(count("SELECT amount FROM payment WHERE remark = '退回水票 2 张' AND customer_id = " + std::to_string(c)),
            -2000);
  EXPECT_EQ(book({{"direction", "issue"}, {"qty", 5}}).body["data"]["counted_as_cash"], false);
  // The sale of ten and the refund made payments; the use and the five tickets issued without
  // money did not.
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE customer_id = " + std::to_string(c)), 2);

  // Tickets spent by an order and given back by its void leave the balance where it was.
  auto used = server->post("/api/outbound", {{"customer_id", c}, {"day", "2026-08-03"}, {"driver", "老周"},
                                             {"use_ticket", 1}, {"items", {order_line(water, 4)}}}, boss);
  ASSERT_EQ(used.status, 200) << used.text;
  ASSERT_EQ(server->post("/api/outbound/" + used.body["data"]["id"].dump() + "/void", json::object(), boss).status,
            200);

  auto t = server->get("/api/tickets?customer_id=" + std::to_string(c) + "&limit=3", boss);
  ASSERT_EQ(t.status, 200) << t.text;
  // Stays null if the customer is missing from the balances, and the comparison below then fails.
  json mine;
  for (const auto& b : t.body["data"]["balances"])
    if (b["customer_id"] == c) mine = b;
  // The order's four tickets and their return cancel out, so the used figure stays at 3 and the
  // balance is 15 - 3 - 2 = 10. The limit of three in the request shortens the rows and not these
  // sums.
  EXPECT_EQ(mine, json({{"customer_id", c}, {"customer_name", "水票丑"}, {"issued", 15}, {"used", 3},
                        {"refunded", 2}, {"balance", 10}}));
  const json rows = t.body["data"]["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // The use by the voided order is still listed, with its quantity negative. The last of the three
  // rows is a sale with amount 0: the five tickets issued without money.
  EXPECT_EQ(rows[0]["direction"], "使用");
  EXPECT_EQ(rows[0]["qty"], -4);
  EXPECT_EQ(rows[2]["direction"], "售出");
  EXPECT_EQ(rows[2]["amount"], 0);
}
