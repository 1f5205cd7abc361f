// Containers coming back over real HTTP: returns booked at the shop (one kind or several), their list and voids,
// the bucket reconciliation, and the delivery receipt at the customer's door with what it does to the order's
// deposit, its unpaid and its later void. After every step the replay of each container account must equal the
// cached account.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Books container returns and delivery receipts through the endpoints and checks what they do to
// container accounts, losses, payments and orders. The fixture creates the products, one customer
// with departments and two users; the tests lend containers through the service or by an order,
// call an endpoint and compare its answer with the rows. Refusals are bracketed by writes(), and
// expect_replays_match() recomputes the accounts of the whole store, so an account left wrong by
// one test can also fail a later one. Amounts are in hundredths, so 2000 is 20.00. The customer
// 机关甲 keeps its balances from test to test.
constexpr const char* kDay = "2026-11-02";

class Returns : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    db::Session s = db::Session::writer();
    // Inserts a product at a standard price of 10.00 and gives it 1000 in stock, so that no sale
    // in the suite runs short.
    auto product = [&](const char* name, const char* container, int returnable, int deposit) {
      const long long id = insert_row(s, "product", {{"name", name}, {"container", container}, {"unit", "桶"},
                                                     {"is_returnable", returnable}, {"default_deposit", deposit},
                                                     {"standard_price", 1000}, {"active", 1}});
      services::move_stock(s, id, 1000, "adjust");
      return id;
    };
    // Two products share the container 蓝桶, so they also share one account per customer and
    // department; the receipt test uses this to get one return line out of two products.
    blue = product("蓝桶水", "蓝桶", 1, 2000);
    blue2 = product("蓝桶山泉", "蓝桶", 1, 2000);
    odd = product("异形桶水", "", 1, 1500);  // lends under its own name
    // It has a container name but is not returnable, which lets the tests check that the flag
    // decides and not the presence of a name.
    oneway = product("一次性桶水", "一次性桶", 0, 0);
    auto dept = [&](long long customer, const char* name, int active) {
      return insert_row(s, "customer_dept", {{"customer_id", customer}, {"name", name}, {"active", active}});
    };
    // The 1 is dept_mode: this customer is accounted by department, so its returns must name one.
    // Customers from new_customer() keep 0 and use department 0.
    office = customer(s, "机关甲", 1);
    dept_a = dept(office, "财务科", 1);
    dept_b = dept(office, "后勤科", 1);
    dept_off = dept(office, "撤并科", 0);
    // Committed before the users are created, because the server writes to the same SQLite file
    // and must not wait for this transaction.
    s.commit();
    auto user = [](const char* name, json perms) {
      auto a = server->post("/api/auth/users", {{"username", name}, {"password", "pass1234"}, {"display_name", name},
                                               {"perms", std::move(perms)}},
                            boss);
      // The lambda returns a value, so it has to use EXPECT; gtest's ASSERT works only in
      // functions returning void.
      EXPECT_EQ(a.status, 200) << a.text;
      return server->login(name, "pass1234");
    };
    // The two users differ only in the payment permission, which decides whether a receipt may
    // take money.
    driver = user("driver", {"outbound", "bucket"});
    cashier = user("cashier", {"outbound", "bucket", "payment"});
  }

  static long long customer(db::Session& s, const std::string& name, int dept_mode = 0) {
    return insert_row(s, "customer", {{"name", name}, {"region", "东区"}, {"dept_mode", dept_mode}});
  }
  static long long new_customer(const std::string& name) {
    db::Session s = db::Session::writer();
    long long id = customer(s, name);
    s.commit();
    return id;
  }
  // Containers lent outside any order, as earlier sales would have.
  static void lend(long long cust, const std::string& container, long long qty, long long price, long long dept = 0) {
    db::Session s = db::Session::writer();
    services::BucketMove m;
    m.customer_id = cust;
    m.container = container;
    m.issue = qty;
    m.deposit_price = price;
    m.dept_id = dept;
    m.day = kDay;
    services::bucket_move(s, m);
    s.commit();
  }
  // A customer that never had this container yields an empty account instead of an error, so
  // balances can be compared before and after without a special case.
  static services::BucketAccount account(long long cust, const std::string& container, long long dept = 0) {
    db::Session s = db::Session::reader();
    return services::find_account(s, cust, container, dept).value_or(services::BucketAccount{});
  }
  // Adds up the rows of the four tables that a return or receipt can add to; an unchanged sum
  // means a refusal wrote nothing there. It does not see values changed within existing rows, so
  // orders and accounts are checked separately.
  static long long writes() {
    return count("SELECT (SELECT count(*) FROM bucket_txn) + (SELECT count(*) FROM loss) + "
                 "(SELECT count(*) FROM payment) + (SELECT count(*) FROM audit_log)");
  }
  // Every account's replay equals its cache (the replay runs in a transaction that is thrown away).
  static void expect_replays_match() {
    db::Session s = db::Session::writer();
    // The cached accounts are all copied before the first replay, so a replay that updates the
    // cache cannot change the values it is compared with.
    std::vector<services::BucketAccount> cached;
    auto q = s.prepare("SELECT customer_id, dept_id, container FROM bucket_account");
    while (q.executeStep())
      cached.push_back(*services::find_account(s, q.getColumn(0).getInt64(), q.getColumn(2).getString(),
                                               q.getColumn(1).getInt64()));
    for (const auto& a : cached) {
      // The replay rebuilds the account from its container lines. It covers every account in the
      // store, including those of earlier tests, so a test that inserts a line by hand has to
      // bring the cache up to date itself.
      auto r = services::recalc_bucket(s, a.customer_id, a.container, a.dept_id);
      ASSERT_TRUE(r) << a.container;
      EXPECT_EQ(r->owed_qty, a.owed_qty) << a.customer_id << " " << a.container << " " << a.dept_id;
      EXPECT_EQ(r->issued_qty, a.issued_qty) << a.customer_id << " " << a.container;
      EXPECT_EQ(r->deposit_held, a.deposit_held) << a.customer_id << " " << a.container << " " << a.dept_id;
    }
  }
  static Answer give_back(const json& body, const std::string& token = boss) {
    return server->post("/api/outbound/return-bucket", body, token);
  }
  // Creates an order that is still to be delivered and returns its id. The delivery flag is what
  // makes a later receipt possible; an order without it counts as settled on the spot.
  static long long delivered(long long cust, json items, json extra = json::object()) {
    extra["customer_id"] = cust;
    extra["items"] = std::move(items);
    extra["driver"] = "老周";
    extra["day"] = kDay;
    extra["delivery"] = 1;
    auto a = server->post("/api/outbound", extra, boss);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  static Answer receipt(long long order, json body, const std::string& token = boss) {
    return server->post("/api/outbound/" + std::to_string(order) + "/receipt", body, token);
  }

  static std::string driver, cashier;
  static long long blue, blue2, odd, oneway, office, dept_a, dept_b, dept_off;
};
std::string Returns::driver, Returns::cashier;
long long Returns::blue, Returns::blue2, Returns::odd, Returns::oneway, Returns::office, Returns::dept_a,
    Returns::dept_b, Returns::dept_off;

}  // namespace

// One return at a time: each case starts from its own customer with containers lent at 20.00, and either books
// the return with the account it leaves, or is refused with its text and writes nothing.
TEST_F(Returns, SingleReturns) {
  struct Case {
    std::string name;
    long long lent;
    json body;  // qty, damaged_qty, container, allow_over
    int status;
    std::string text;  // message or refusal; {c} is the customer's name
    // Left at 0 for the refusals, which never reach the comparison of the account.
    long long owed = 0, stored = 0, held = 0;
  };
  // qty counts good containers and damaged_qty is separate: a damaged one becomes a loss but does
  // not lower the debt. So 2 lent and 2 damaged leaves 2 owed and 40.00 held, while 1 lent and 4
  // returned with allow_over leaves 0 owed and 3 stored.
  const std::vector<Case> cases = {
      {"三好一破", 3, {{"qty", 3}, {"damaged_qty", 1}}, 200, "回收 3 个蓝桶，破桶 1 个已记损耗", 0, 0, 0},
      {"只交破桶", 2, {{"qty", 0}, {"damaged_qty", 2}}, 200, "破桶 2 个已记损耗", 2, 0, 4000},
      {"多回记存桶", 1, {{"qty", 4}, {"allow_over", true}}, 200, "回收 4 个蓝桶", 0, 3, 0},
      {"超欠被拒", 1, {{"qty", 2}}, 400,
       "{c} 目前欠 1 个蓝桶，本次要回 2 个。多出的部分将记入存桶（不退押金）；如果可能是漏登出库，请先核对再提交"},
      {"一次性桶", 1, {{"qty", 1}, {"container", "一次性桶"}}, 400, "「一次性桶」不是回收类包装容器，请核对"},
      {"空名", 1, {{"qty", 1}, {"container", "  "}}, 400, "请选择包装容器"},
      {"负数", 1, {{"qty", -1}}, 400, "回收数量不能为负"},
      {"负破桶", 1, {{"qty", 1}, {"damaged_qty", -1}}, 400, "破桶数量不能为负"},
      {"全零", 1, {{"qty", 0}}, 400, "好桶和破桶至少要填一个"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "回桶客" + std::to_string(++n);
    const long long cust = new_customer(name);
    lend(cust, "蓝桶", c.lent, 2000);
    json body = c.body;
    body["customer_id"] = cust;
    // The padded name checks that the server trims it: the answer and the account must both say
    // 蓝桶. Cases that bring their own container, such as the blank one, keep it.
    if (!body.contains("container")) body["container"] = " 蓝桶 ";
    // Read after lend(), which writes a container line itself.
    const long long before = writes();
    auto a = give_back(body);
    std::string text = c.text;
    if (auto at = text.find("{c}"); at != std::string::npos) text.replace(at, 3, name);
    ASSERT_EQ(a.status, c.status) << a.text;
    if (c.status != 200) {
      EXPECT_EQ(a.body["detail"], text);
      EXPECT_EQ(writes(), before);
      continue;
    }
    EXPECT_EQ(a.body["message"], text);
    // The whole object is compared, so a missing or additional field in the answer fails too.
    EXPECT_EQ(a.body["data"], json({{"container", "蓝桶"}, {"dept_id", 0}, {"owed_qty", c.owed},
                                    {"stored_qty", c.stored}, {"deposit_held", c.held},
                                    {"damaged_qty", body.value("damaged_qty", 0)}}));
  }
  expect_replays_match();

  // The first case's line and loss: the damaged text as remark, the loss pointing at the line.
  db::Session s = db::Session::reader();
  // The join goes from the loss to the return line through ref_id, and the customer is found by
  // the number the loop gave it. The case 三好一破 must therefore stay first in the table.
  auto q = s.prepare(
      "SELECT t.id, t.remark, l.qty, l.container, l.ref_type, l.ref_id, l.reason, l.responsible FROM bucket_txn t "
      "JOIN customer c ON c.id = t.customer_id JOIN loss l ON l.ref_id = t.id AND l.ref_type = 'manual_return' "
      "WHERE c.name = '回桶客1' AND t.direction = 'return'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(1).getString(), "破桶 1 个（不计归还）");
  EXPECT_EQ(q.getColumn(2).getDouble(), 1.0);
  EXPECT_EQ(q.getColumn(3).getString(), "蓝桶");
  EXPECT_EQ(q.getColumn(6).getString(), "客户交回破桶（蓝桶），转报废（回桶客1）");
  EXPECT_EQ(q.getColumn(7).getString(), "老板");
}

// Stored containers in the refusal, the averaged deposit unit, a kind named after its product, and the customer
// and department checks.
TEST_F(Returns, AccountsAndDepartments) {
  const long long cust = new_customer("存桶客");
  lend(cust, "蓝桶", 1, 2000);
  // One owed and three returned leaves two stored, the "另存 2 个" that the next refusal has to
  // mention.
  ASSERT_EQ(give_back({{"customer_id", cust}, {"container", "蓝桶"}, {"qty", 3}, {"allow_over", true}}).status, 200);
  auto refused = give_back({{"customer_id", cust}, {"container", "蓝桶"}, {"qty", 1}});
  EXPECT_EQ(refused.body["detail"],
            "存桶客 目前欠 0 个蓝桶（另存 2 个），本次要回 1 个。多出的部分将记入存桶（不退押金）；如果可能是漏登出库，请先核对再提交");

  // Damaged containers alone are never too many, even from an account that stores containers.
  auto damaged = give_back({{"customer_id", cust}, {"container", "蓝桶"}, {"qty", 0}, {"damaged_qty", 1}});
  EXPECT_EQ(damaged.status, 200) << damaged.text;
  // Still 2: a damaged container is recorded as a loss and does not use up a stored one.
  EXPECT_EQ(damaged.body["data"]["stored_qty"], 2);

  // 50.00 held over 3 owed: one return refunds 16.67.
  const long long avg = new_customer("均价客");
  lend(avg, "蓝桶", 2, 2000);
  lend(avg, "蓝桶", 1, 1000);
  // Held are 2 × 20.00 + 1 × 10.00 = 50.00. A third of that is 16.67 after rounding, so 5000 -
  // 1667 = 3333 stays.
  ASSERT_EQ(give_back({{"customer_id", avg}, {"container", "蓝桶"}, {"qty", 1}}).body["data"]["deposit_held"], 3333);

  // A returnable product without a container lends under its name, and takes its containers back under it too.
  const long long named = new_customer("异形客");
  lend(named, "异形桶水", 2, 1500);
  auto a = give_back({{"customer_id", named}, {"container", "异形桶水"}, {"qty", 2}});
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["data"]["deposit_held"], 0);

  lend(office, "蓝桶", 2, 2000, dept_a);
  // The order of checks shows here: customer first, then whether a department is needed, then
  // whether it belongs to this customer, then whether it is active. The fourth case uses a real
  // department of another customer.
  const std::vector<std::tuple<json, int, std::string>> cases = {
      {{{"customer_id", 999999}}, 404, "客户不存在"},
      {{{"customer_id", office}}, 400, "机关甲 按部门核算，回桶要选是哪个部门的"},
      {{{"customer_id", office}, {"dept_id", 999999}}, 400, "部门不属于这个客户，请重新选择"},
      {{{"customer_id", cust}, {"dept_id", dept_a}}, 400, "部门不属于这个客户，请重新选择"},
      {{{"customer_id", office}, {"dept_id", dept_off}}, 400, "「撤并科」已停用，不能再登记回桶"},
  };
  const long long before = writes();
  for (const auto& [extra, status, detail] : cases) {
    json body = extra;
    body["container"] = "蓝桶";
    body["qty"] = 1;
    auto r = give_back(body);
    EXPECT_EQ(r.status, status) << r.text;
    EXPECT_EQ(r.body["detail"], detail);
  }
  EXPECT_EQ(writes(), before);
  // The same request with an active department of its own customer passes, so the refusals above
  // come from the department and not from the container or the quantity.
  EXPECT_EQ(give_back({{"customer_id", office}, {"dept_id", dept_a}, {"container", "蓝桶"}, {"qty", 1}}).status, 200);
  expect_replays_match();
}

// Several kinds at once: all rows or none.
TEST_F(Returns, BatchIsAllOrNothing) {
  lend(office, "蓝桶", 3, 2000, dept_b);
  lend(office, "异形桶水", 1, 1500, dept_b);
  const auto batch = [](json items) {
    return server->post("/api/outbound/return-bucket-batch",
                        {{"customer_id", office}, {"day", kDay}, {"items", std::move(items)}}, boss);
  };
  const long long before = writes();
  // The second batch repeats a kind only after trimming, since " 蓝桶" and "蓝桶" are one container.
  // In the third the first row is valid by itself and the second asks for 5 of 1 owed, so the
  // first must not be booked either.
  const std::vector<std::pair<json, std::string>> refusals = {
      {json::array(), "至少填一行要回的桶"},
      {{{{"dept_id", dept_b}, {"container", "蓝桶"}, {"qty", 1}}, {{"dept_id", dept_b}, {"container", " 蓝桶"}, {"qty", 1}}},
       "「蓝桶」重复出现，请合并成一行（同一个部门同一种桶算一笔）"},
      {{{{"dept_id", dept_b}, {"container", "蓝桶"}, {"qty", 1}}, {{"dept_id", dept_b}, {"container", "异形桶水"}, {"qty", 5}}},
       "第 2 行（异形桶水）：机关甲 目前欠 1 个异形桶水，本次要回 5 个。多出的部分将记入存桶（不退押金）；如果可能是漏登出库，请先核对再提交"},
  };
  for (const auto& [items, detail] : refusals) {
    auto a = batch(items);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["detail"], detail);
  }
  EXPECT_EQ(writes(), before);
  // The row count alone would miss a changed balance, so the account itself is read: all 3 are
  // still owed.
  EXPECT_EQ(account(office, "蓝桶", dept_b).owed_qty, 3);

  // The same kind in two departments is two returns.
  lend(office, "蓝桶", 1, 2000, dept_a);
  auto a = batch({{{"dept_id", dept_b}, {"container", "蓝桶"}, {"qty", 2}},
                  {{"dept_id", dept_a}, {"container", "蓝桶"}, {"qty", 0}, {"damaged_qty", 1}}});
  ASSERT_EQ(a.status, 200) << a.text;
  // The message adds up the rows of both departments: 2 good ones from the first and 1 damaged
  // from the second. Answered rows keep the order of the request, so index 0 is department B with
  // 3 - 2 = 1 owed.
  EXPECT_EQ(a.body["message"], "回收 2 个蓝桶；破桶 1 个已记损耗");
  EXPECT_EQ(a.body["data"]["count"], 2);
  EXPECT_EQ(a.body["data"]["items"][0]["owed_qty"], 1);
  EXPECT_EQ(a.body["data"]["items"][1]["dept_id"], dept_a);
  expect_replays_match();
}

// The list of return lines, and the void of a hand-booked return: only live hand-booked lines, the boss only,
// and the account and the loss exactly as before the return.
TEST_F(Returns, ListAndVoid) {
  const long long cust = new_customer("撤销客");
  lend(cust, "蓝桶", 4, 2000);
  auto a = give_back({{"customer_id", cust}, {"container", "蓝桶"}, {"qty", 3}, {"damaged_qty", 1}, {"day", kDay}});
  ASSERT_EQ(a.status, 200) << a.text;

  auto list = server->get("/api/buckets/returns?customer_id=" + std::to_string(cust), boss);
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body["total"], 1);
  const json row = list.body["data"][0];
  const long long tid = row["id"].get<long long>();
  EXPECT_EQ(row["customer_name"], "撤销客");
  EXPECT_EQ(row["container"], "蓝桶");
  EXPECT_EQ(row["unit"], "个");
  EXPECT_EQ(row["qty"], 3);
  EXPECT_EQ(row["damaged_qty"], 1);
  EXPECT_EQ(row["ref_type"], "manual_return");
  // Only the length can be checked, because the value depends on when the test runs.
  EXPECT_EQ(row["created_at"].get<std::string>().size(), 5u);
  EXPECT_EQ(list.body["summary"]["returned"], 3);
  EXPECT_EQ(list.body["summary"]["damaged"], 1);
  // The share of damaged ones among all that came back: 1 of 3 + 1 is 25 percent.
  EXPECT_EQ(list.body["summary"]["bad_rate"], 25.0);
  EXPECT_EQ(list.body["days"][0]["day"], kDay);

  // This user has the container permission and may book returns, but voiding one is reserved for
  // the boss.
  auto clerk = server->post("/api/buckets/returns/" + std::to_string(tid) + "/void", json::object(), driver);
  EXPECT_EQ(clerk.status, 403);
  EXPECT_EQ(clerk.body["detail"], "仅老板可撤销");

  auto v = server->post("/api/buckets/returns/" + std::to_string(tid) + "/void", json::object(), boss);
  ASSERT_EQ(v.status, 200) << v.text;
  // The return had left 1 owed and 20.00 held. Voiding adds back 3 containers and 60.00, which
  // gives 4 and 80.00; the damaged one never changed the account, so only its loss is cancelled.
  EXPECT_EQ(v.body["message"], "已撤销：欠桶加回 3，现欠 4，在账押金 ￥80.00");
  EXPECT_EQ(v.body["data"], json({{"owed_qty", 4}, {"deposit_held", 8000}}));
  EXPECT_EQ(count("SELECT count(*) FROM loss WHERE ref_type = 'manual_return' AND ref_id = " + std::to_string(tid) +
                  " AND void = 0"),
            0);
  expect_replays_match();
  // Both the voided line and the reverse line disappear from the default list.
  EXPECT_EQ(server->get("/api/buckets/returns?customer_id=" + std::to_string(cust), boss).body["total"], 0);
  auto shown = server->get("/api/buckets/returns?show_void=1&customer_id=" + std::to_string(cust), boss);
  EXPECT_EQ(shown.body["total"], 2);  // the voided line and its reverse line

  // count() returns the first value of the query, so it serves here to fetch an id.
  const long long reverse =
      count("SELECT id FROM bucket_txn WHERE ref_type = 'void' AND ref_id = " + std::to_string(tid));
  // This order writes one issue line and one return line with the same reference. The issue line
  // is tried as "not a return", the return line as one that belongs to an order.
  const long long order = delivered(cust, {{{"product_id", blue}, {"qty", 1}, {"returned_qty", 1}}});
  const long long order_line = count("SELECT id FROM bucket_txn WHERE direction = 'return' AND ref_type = 'outbound' "
                                     "AND ref_id = " + std::to_string(order));
  const long long issue_line = count("SELECT id FROM bucket_txn WHERE direction = 'issue' AND ref_type = 'outbound' "
                                     "AND ref_id = " + std::to_string(order));
  long long opening = 0;
  {
    db::Session s = db::Session::writer();
    auto q = s.prepare(
        "INSERT INTO bucket_txn (day, customer_id, dept_id, container, direction, qty, ref_type, ref_id, void) "
        "VALUES (?, ?, 0, '蓝桶', 'return', 1, 'opening', 1, 0)");
    q.bind(1, kDay);
    q.bind(2, static_cast<int64_t>(cust));
    q.exec();
    opening = s.last_id();
    // The opening line is inserted past the service, so the cached account is recomputed here;
    // otherwise the replay checks of later tests would find it out of step.
    services::recalc_bucket(s, cust, "蓝桶");
    s.commit();
  }
  const std::vector<std::tuple<long long, int, std::string>> refusals = {
      {999999, 404, "回桶记录不存在"},
      {issue_line, 400, "这条不是回桶记录"},
      {tid, 400, "这条回桶记录已经撤销过了"},
      {order_line, 400, "这条回收属于某张出库单，请到出库页红冲那张单"},
      {reverse, 400, "这是撤销时写下的冲销记录，不能再撤"},
      {opening, 400, "这是期初建账的记录，请到「期初」页整批处理"},
  };
  const long long before = writes();
  for (const auto& [id, status, detail] : refusals) {
    auto r = server->post("/api/buckets/returns/" + std::to_string(id) + "/void", json::object(), boss);
    EXPECT_EQ(r.status, status) << id;
    EXPECT_EQ(r.body["detail"], detail) << id;
  }
  EXPECT_EQ(writes(), before);

  ASSERT_EQ(give_back({{"customer_id", cust}, {"container", "蓝桶"}, {"qty", 1}}).status, 200);
  // Reverse lines carry the ref_type void, so the highest manual_return id is the return booked
  // just above.
  const long long again = count("SELECT max(id) FROM bucket_txn WHERE ref_type = 'manual_return'");
  // Unlike a batch of returns, a batch of voids handles each id by itself: the first is voided,
  // its repetition is then already voided, and the order's line is refused, giving 1 done and 2
  // failed.
  auto b = server->post("/api/buckets/returns/void-batch", {{"ids", {again, again, order_line}}}, boss);
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(b.body["data"]["done"], 1);
  EXPECT_EQ(b.body["data"]["failed"], 2);
  EXPECT_EQ(b.body["message"], "已撤销 1 条，2 条没撤（#" + std::to_string(again) + "：这条回桶记录已经撤销过了；#" +
                                   std::to_string(order_line) + "：这条回收属于某张出库单，请到出库页红冲那张单）");
  EXPECT_EQ(server->post("/api/buckets/returns/void-batch", {{"ids", json::array()}}, boss).body["detail"],
            "没有选中记录");
}

// Bought − owed − broken against bought − issued, per container kind of the refillable materials.
TEST_F(Returns, Reconciliation) {
  long long owed_before = 0, broken_before = 0;
  // Asked once before the test's own material exists; the endpoint has to answer 200 at this point
  // as well.
  auto rows = server->get("/api/materials/bucket-stock", boss);
  ASSERT_EQ(rows.status, 200) << rows.text;
  {
    db::Session s = db::Session::writer();
    s.prepare("INSERT INTO material (name, unit, is_returnable, container, active) VALUES ('蓝桶新桶', '只', 1, '蓝桶', 1)")
        .exec();
    // Read before the stock lines are inserted, because each further insert changes the last id.
    const long long m = s.last_id();
    for (auto [dir, qty] : {std::pair{"in", 100.0}, {"out", 30.0}}) {
      auto q = s.prepare("INSERT INTO material_txn (material_id, day, direction, qty, void) VALUES (?, ?, ?, ?, 0)");
      q.bind(1, static_cast<int64_t>(m));
      q.bind(2, kDay);
      q.bind(3, dir);
      q.bind(4, qty);
      q.exec();
    }
    // The debts and losses left by earlier tests are read from the database instead of being
    // assumed, so the test holds alone or after others. The condition owed_qty > 0 keeps a balance
    // below zero from offsetting what other accounts owe.
    auto owed = s.prepare("SELECT coalesce(sum(owed_qty), 0) FROM bucket_account WHERE container = '蓝桶' AND owed_qty > 0");
    owed.executeStep();
    owed_before = owed.getColumn(0).getInt64();
    auto broken = s.prepare(
        "SELECT coalesce(sum(qty), 0) FROM loss WHERE ltype = '回收损坏' AND container = '蓝桶' AND void = 0");
    broken.executeStep();
    broken_before = broken.getColumn(0).getInt64();
    s.commit();
  }
  rows = server->get("/api/materials/bucket-stock", boss);
  json blue_row;
  for (const auto& r : rows.body["data"])
    if (r["container"] == "蓝桶") blue_row = r;
  ASSERT_FALSE(blue_row.is_null()) << rows.text;
  // For example, 12 owed and 3 broken give 100 - 12 - 3 = 85 that should be there. The ledger says
  // 100 - 30 = 70, so the gap would be 70 - 85 = -15.
  const double should = 100.0 - owed_before - broken_before;
  EXPECT_EQ(blue_row["unit"], "只");
  EXPECT_EQ(blue_row["materials"][0]["name"], "蓝桶新桶");
  EXPECT_EQ(blue_row["bought"], 100.0);
  EXPECT_EQ(blue_row["issued"], 30.0);
  EXPECT_EQ(blue_row["owed"], static_cast<double>(owed_before));
  EXPECT_EQ(blue_row["broken"], static_cast<double>(broken_before));
  EXPECT_EQ(blue_row["should"], should);
  EXPECT_EQ(blue_row["ledger"], 70.0);
  EXPECT_EQ(blue_row["gap"], 70.0 - should);
}

// The receipt's refusals, each leaving the order and every ledger as they were.
TEST_F(Returns, ReceiptRefusals) {
  const long long cust = new_customer("回执拒客");
  lend(cust, "蓝桶", 1, 2000);
  // The account goes from 1 lent to 2 owed with this order (2 out, 1 back) and to 3 with the
  // on-spot order below; the voided order cancels itself. These are the 3 owed that one of the
  // refusals quotes.
  const long long order =
      delivered(cust, {{{"product_id", blue}, {"qty", 2}, {"returned_qty", 1}}, {{"product_id", oneway}, {"qty", 1}}});
  auto spot = server->post("/api/outbound", {{"customer_id", cust}, {"driver", "老周"}, {"day", kDay},
                                             {"items", {{{"product_id", blue}, {"qty", 1}}}}},
                           boss);
  const long long on_spot = spot.body["data"]["id"].get<long long>();
  const long long voided = delivered(cust, {{{"product_id", blue}, {"qty", 1}}});
  ASSERT_EQ(server->post("/api/outbound/" + std::to_string(voided) + "/void", json::object(), boss).status, 200);

  const json blue_line = {{"product_id", blue}, {"returned_qty", 1}};
  const auto with = [&](json item) { return json{{"items", {std::move(item)}}}; };
  // Quantities in a receipt are totals for the line, which already has 1 returned. A total of 0
  // would therefore be a reduction, and a total of 5 asks for 4 more, which is above the 3 owed.
  const std::vector<std::tuple<long long, json, std::string, int, std::string>> cases = {
      {999999, json::object(), boss, 404, "出库单不存在"},
      {voided, json::object(), boss, 400, "这张单已红冲，不能再回执"},
      {on_spot, json::object(), boss, 400, "这单是当场交付（自提），开单时已经结清了，不需要回执"},
      {order, with({{"product_id", blue}, {"dept_id", 5}, {"returned_qty", 2}}), boss, 400,
       "产品（id=" + std::to_string(blue) + "）在「单位本级」之外找不到这一行，请刷新后重试"},
      {order, with({{"product_id", oneway}, {"returned_qty", 1}}), boss, 400, "一次性桶水 是不回收产品，不能登记回收数量"},
      {order, with({{"product_id", blue}, {"returned_qty", 2}, {"damaged_return", -1}}), boss, 400,
       "蓝桶水 回桶/破损数量不能为负"},
      {order, with({{"product_id", blue}, {"returned_qty", 0}}), boss, 400,
       "蓝桶水 这一行已记回桶 1 个、破桶 0 个，回执只能往上加；要改少请红冲这张单后重开"},
      {order, json{{"items", {blue_line, blue_line}}}, boss, 400, "蓝桶水 在「单位本级」重复出现，请合并成一行"},
      {order, with({{"product_id", blue}, {"returned_qty", 5}}), boss, 400,
       "「蓝桶」：回执拒客 目前欠 3 个蓝桶，本次要回 4 个。多出的部分将记入存桶（不退押金）；如果可能是漏登出库，请先核对再提交"},
      {order, {{"items", {blue_line}}, {"paid_amount", 100}}, driver, 400,
       "这个账号没有回款权限，回执里不能收款：回桶和签收人照填，钱请让有权限的人去「收款」页登记"},
      {order, {{"paid_amount", -100}}, cashier, 400, "收款金额不能为负"},
      // Goods 30.00 and deposit 20.00, less the 20.00 refunded for the container brought back now.
      {order, {{"items", {{{"product_id", blue}, {"returned_qty", 2}}}}, {"paid_amount", 3001}}, cashier, 400,
       "回执后这单还差 ￥30.00，实收不能超过未收；多收请单独做预收"},
  };
  const long long before = writes();
  for (const auto& [id, body, token, status, detail] : cases) {
    auto a = receipt(id, body, token);
    EXPECT_EQ(a.status, status) << detail << "\n" << a.text;
    EXPECT_EQ(a.body["detail"], detail);
  }
  EXPECT_EQ(writes(), before);
  // This looks at every order in the store, so the test has to run before any test that completes
  // a receipt, as it does in the order of this file.
  EXPECT_EQ(count("SELECT count(*) FROM outbound_order WHERE signed_at IS NOT NULL"), 0);
  expect_replays_match();
}

// Totals, not increments: a second receipt with the same totals books nothing but signs again; two products of
// one container kind make one return; money taken at the door is a payment of the order.
TEST_F(Returns, ReceiptBooksTotals) {
  const long long cust = new_customer("回执客");
  const long long order = delivered(cust, {{{"product_id", blue}, {"qty", 5}, {"returned_qty", 2}},
                                           {{"product_id", blue2}, {"qty", 3}},
                                           {{"product_id", oneway}, {"qty", 1}}});
  // The line for the one-way product carries no quantity and must be accepted; only a returned
  // quantity on it would be refused. The spaces around the signer's name are trimmed.
  auto first = receipt(order, {{"signed_name", "  王会计 "},
                               {"items",
                                {{{"product_id", blue}, {"returned_qty", 5}, {"damaged_return", 1}},
                                 {{"product_id", blue2}, {"returned_qty", 2}},
                                 {{"product_id", oneway}}}},
                               {"paid_amount", 1000},
                               {"pay_method", "微信"}},
                       cashier);
  ASSERT_EQ(first.status, 200) << first.text;
  // The 5 are what this receipt adds: 5 - 2 for the first product and 2 for the second, joined
  // because both use 蓝桶.
  EXPECT_EQ(first.body["message"], "回执完成，蓝桶 收 5 只，破桶 1 只已记损耗，收款 ￥10.00");
  const json& d = first.body["data"];
  EXPECT_EQ(d["sign_name"], "王会计");
  EXPECT_EQ(d["signed_by"], "cashier");
  EXPECT_FALSE(d["need_receipt"].get<bool>());
  EXPECT_EQ(d["items"][0]["returned_qty"], 5);
  EXPECT_EQ(d["items"][0]["damaged_return"], 1);
  EXPECT_EQ(d["items"][0]["owed_qty"], 0);
  EXPECT_EQ(d["items"][1]["owed_qty"], 1);
  EXPECT_EQ(d["items"][2]["owed_qty"], 0);
  // Issued 8 at 20.00, 2 back at creation: 120.00 held; 5 more back leaves 1 owed and 20.00 held.
  EXPECT_EQ(account(cust, "蓝桶").owed_qty, 1);
  EXPECT_EQ(account(cust, "蓝桶").deposit_held, 2000);
  EXPECT_EQ(d["deposit_amount"], 2000);
  // Goods are 9 pieces at 10.00, and the deposit still counted is the 20.00 for the one container
  // that is owed. After the 10.00 paid at the door, 100.00 is unpaid.
  EXPECT_EQ(d["receivable"], 9000 + 2000);
  EXPECT_EQ(d["paid_amount"], 1000);
  EXPECT_EQ(d["unpaid"], 10000);
  const std::string oid = std::to_string(order);
  EXPECT_EQ(count("SELECT count(*) FROM bucket_txn WHERE direction = 'return' AND ref_type = 'outbound' AND qty = 5 "
                  "AND damaged_qty = 1 AND ref_id = " + oid),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM loss WHERE ltype = '回收损坏' AND ref_type = 'outbound' AND ref_id = " + oid +
                  " AND qty = 1"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE method = '微信' AND amount = 1000 AND remark LIKE '% 送达收款' "
                  "AND order_id = " + oid),
            1);
  expect_replays_match();

  const long long lines = count("SELECT count(*) FROM bucket_txn");
  // The driver may do this although he lacks the payment permission, because no money is sent. The
  // second product is left out, and its recorded return stays as it is.
  auto again = receipt(order, {{"signed_name", "李四"},
                               {"items", {{{"product_id", blue}, {"returned_qty", 5}, {"damaged_return", 1}}}}},
                       driver);
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.body["message"], "回执完成");
  EXPECT_EQ(again.body["data"]["sign_name"], "李四");
  EXPECT_EQ(count("SELECT count(*) FROM bucket_txn"), lines);
}

// A department customer's delivered order: the receipt pours the deposit it gives back into that department's
// lines, so unpaid stays equal to the receivable; voiding the order afterwards puts containers and deposit back
// exactly where they were before the order.
TEST_F(Returns, DepartmentReceiptAndVoid) {
  lend(office, "异形桶水", 3, 1500, dept_a);
  // Both departments are recorded before the order. Department B may still hold containers from an
  // earlier test, so the end is compared with these copies and not with fixed numbers.
  const auto before_a = account(office, "异形桶水", dept_a);
  const auto before_b = account(office, "异形桶水", dept_b);
  const long long order = delivered(office, {{{"product_id", odd}, {"qty", 2}, {"dept_id", dept_a}},
                                             {{"product_id", odd}, {"qty", 1}, {"dept_id", dept_b}}});
  expect_replays_match();
  auto a = receipt(order, {{"signed_name", "张科长"},
                           {"items", {{{"product_id", odd}, {"dept_id", dept_a}, {"returned_qty", 5}}}}});
  ASSERT_EQ(a.status, 200) << a.text;
  const json& d = a.body["data"];
  // Department A held 45.00 + 30.00 and gave all of it back; its line goes to 0, the rest is dropped.
  EXPECT_EQ(d["items"][0]["deposit_amount"], 0);
  // Department B returned nothing, so its line keeps the full 15.00; the surplus refund of
  // department A must not spill over into it.
  EXPECT_EQ(d["items"][1]["deposit_amount"], 1500);
  EXPECT_EQ(d["deposit_amount"], 1500);
  EXPECT_EQ(d["receivable"], 3000 + 1500);
  EXPECT_EQ(d["unpaid"], d["receivable"]);
  EXPECT_EQ(account(office, "异形桶水", dept_a).deposit_held, 0);
  expect_replays_match();

  ASSERT_EQ(server->post("/api/outbound/" + std::to_string(order) + "/void", json::object(), boss).status, 200);
  const auto after_a = account(office, "异形桶水", dept_a);
  const auto after_b = account(office, "异形桶水", dept_b);
  EXPECT_EQ(after_a.owed_qty, before_a.owed_qty);
  // The void has to undo the order's issue and the receipt's return together: 0 - 2 + 5 = 3 owed,
  // and the 45.00 from before is held again.
  EXPECT_EQ(after_a.deposit_held, before_a.deposit_held);
  EXPECT_EQ(after_b.owed_qty, before_b.owed_qty);
  EXPECT_EQ(after_b.deposit_held, before_b.deposit_held);
  expect_replays_match();
}

// An order created with a refund keeps its negative deposit when a receipt gives more deposit back.
TEST_F(Returns, RefundOrderStaysARefund) {
  const long long cust = new_customer("退押客");
  lend(cust, "蓝桶", 5, 2000);
  // One container out and four back gives a deposit of 20.00 - 80.00 = -60.00 on the order. The
  // account is left with 5 + 1 - 4 = 2 owed and 40.00 held.
  const long long order = delivered(cust, {{{"product_id", blue}, {"qty", 1}, {"returned_qty", 4}}});
  auto a = receipt(order, {{"items", {{{"product_id", blue}, {"returned_qty", 6}}}}});
  ASSERT_EQ(a.status, 200) << a.text;
  // The receipt brings back 6 - 4 = 2 more and refunds the remaining 40.00 in the account. The
  // line is already below zero, so it is neither lowered further nor raised to 0.
  EXPECT_EQ(a.body["data"]["items"][0]["deposit_amount"], -6000);
  EXPECT_EQ(a.body["data"]["deposit_amount"], -6000);
  EXPECT_EQ(a.body["data"]["receivable"], 1000 - 6000);
  EXPECT_EQ(account(cust, "蓝桶").deposit_held, 0);
  expect_replays_match();
}
