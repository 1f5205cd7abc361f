// Container accounts and deposit refunds over real HTTP. Issues and returns come from documents built later,
// so the test books them through the shared service on the same database file.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// One store with the demo data serves the whole suite, so bookings of one test stay in the
// accounts the next one reads. Refusals relies on this: its 35.00 yuan for customer 1 is the
// balance RefundAndItsVoid leaves, so it fails when run alone or first. book() writes moves
// straight to the database, refund() goes through HTTP, and expect_replay_matches() compares the
// stored account with its recalculation. Money is in fen: 3000 is ￥30.00.
class Buckets : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store({{"KF_SEED_DEMO", "1"}});
  }

  // Books one move in a writer session of its own and commits before it returns, so the server
  // sees the move on the next request. `issue` and `ret` are counts of containers; a return is
  // booked here with price 0, as its refund comes from the account's average.
  static void book(long long customer, long long issue, long long ret, long long price, long long dept = 0) {
    db::Session s = db::Session::writer();
    services::BucketMove m;
    m.customer_id = customer;
    m.container = "三环桶";
    m.issue = issue;
    m.ret = ret;
    m.deposit_price = price;
    m.dept_id = dept;
    services::bucket_move(s, m);
    s.commit();
  }
  // The stored account is read before recalc_bucket runs, so the comparison holds the figures the
  // moves left and not those of the replay. A failed ASSERT here leaves only this helper; the
  // calling test goes on.
  static void expect_replay_matches(long long customer, long long dept = 0) {
    db::Session s = db::Session::writer();
    auto cached = services::find_account(s, customer, "三环桶", dept);
    auto replayed = services::recalc_bucket(s, customer, "三环桶", dept);
    ASSERT_TRUE(cached && replayed);
    EXPECT_EQ(cached->deposit_held, replayed->deposit_held);
    EXPECT_EQ(cached->owed_qty, replayed->owed_qty);
  }
  // The default token is evaluated at each call, so it picks up the `boss` set when the store
  // started.
  static Answer refund(const json& body, const std::string& token = boss) {
    return server->post("/api/buckets/deposit-refund", body, token);
  }
};

}  // namespace

TEST_F(Buckets, RefundAndItsVoid) {
  // Customer 1 goes through held 4000 after the issue, 1000 after the refund of 3000, 500 after
  // one return, and 3500 after the void adds 3000 again.
  book(1, 2, 0, 2000);  // held 4000
  auto r = refund({{"customer_id", 1}, {"container", "三环桶"}, {"amount", 3000}, {"method", "微信"}});
  EXPECT_EQ(r.body["message"], "已退押金 ￥30.00（微信），三环桶 在账押金剩 ￥10.00");
  // Compares the whole data object, so a field added to the answer fails here too.
  EXPECT_EQ(r.body["data"], json({{"deposit_held", 1000}, {"owed_qty", 2}}));

  // The account now holds less than was refunded; the void still puts the whole refund back.
  book(1, 0, 1, 0);  // one container back at the average: held 1000 → 500
  auto lines = server->get("/api/buckets/txn?customer_id=1", boss).body["data"];
  long long refund_line = 0;
  // The line's id is not in the refund's answer as checked above, so it is looked up by direction.
  // Customer 1 has one refund at this point; with more, the last one listed would win.
  for (const auto& l : lines)
    if (l["direction"] == "refund") refund_line = l["id"].get<long long>();
  ASSERT_GT(refund_line, 0);
  auto v = server->post("/api/buckets/deposit-refund/" + std::to_string(refund_line) + "/void", json::object(), boss);
  EXPECT_EQ(v.status, 200) << v.text;
  EXPECT_EQ(v.body["message"], "已撤销：押金退回账上，现在账押金 ￥35.00");
  // A void that changed only the stored account, without a line to match, would make the replay
  // differ here.
  expect_replay_matches(1);

  // The second void must be refused without adding another 3000; the 3500 checked at the end would
  // otherwise be 6500.
  auto again = server->post("/api/buckets/deposit-refund/" + std::to_string(refund_line) + "/void", json::object(), boss);
  EXPECT_EQ(again.body["detail"], "这条退押金已经撤销过了");
  // The reverse line is hidden from the recent lines and cannot be voided itself.
  auto after = server->get("/api/buckets/txn?customer_id=1", boss).body["data"];
  for (const auto& l : after) EXPECT_NE(l["ref_type"], "void");
  // Ids run on in booking order: the refund, the return booked after it (+1), then the reverse
  // line (+2). Booking another move between them would shift this number.
  auto reverse = server->post("/api/buckets/deposit-refund/" + std::to_string(refund_line + 2) + "/void",
                              json::object(), boss);
  EXPECT_EQ(reverse.body["detail"], "这条不是退押金记录");

  auto accounts = server->get("/api/buckets?customer_id=1", boss).body["data"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["customer_name"], "示例·水店");
  EXPECT_EQ(accounts[0]["unit"], "桶");
  EXPECT_EQ(accounts[0]["owed_qty"], 1);
  // One container is still owed, so 500 of its own deposit and the 3000 put back are held
  // together.
  EXPECT_EQ(accounts[0]["deposit_held"], 3500);
}

TEST_F(Buckets, Refusals) {
  // Customer 2 gets an account without a department first, so the refusal below comes from the
  // missing choice of department and not from a missing account.
  book(2, 3, 0, 2000, 0);
  server->post("/api/auth/users",
               {{"username", "cashier"}, {"password", "123456"}, {"display_name", "收银"}, {"perms", {"payment"}}},
               boss);
  std::string cashier = server->login("cashier", "123456");
  // Department mode is switched on directly in the database file while the server runs; the next
  // refund request must already see it.
  open_db(server->data_dir()).exec("UPDATE customer SET dept_mode = 1 WHERE id = 2");
  struct Case {
    json body;
    std::string token;
    int status;
    std::string detail;
  };
  // An amount of 0 reaches the refund rule and gives 400, while a missing amount is stopped at the
  // field check with 422. The amount 999999 is shown as 9999.99 yuan against the 3500 fen still
  // held.
  const Case cases[] = {
      {{{"customer_id", 1}, {"container", "三环桶"}, {"amount", 0}}, boss, 400, "退款金额必须大于 0"},
      {{{"customer_id", 999}, {"container", "三环桶"}, {"amount", 1}}, boss, 404, "客户不存在"},
      {{{"customer_id", 2}, {"container", "三环桶"}, {"amount", 1}}, boss, 400,
       "示例·单位客户 按部门核算，退押金要选退哪个部门的"},
      {{{"customer_id", 1}, {"container", "异型桶"}, {"amount", 1}}, boss, 400, "这个客户在这种容器上没有押金记录"},
      {{{"customer_id", 1}, {"container", "三环桶"}, {"amount", 999999}}, boss, 400,
       "在账押金只有 35.00 元，退不了 9999.99 元"},
      {{{"customer_id", 1}, {"container", "三环桶"}}, boss, 422, "amount：必填"},
  };
  for (const auto& c : cases) {
    auto a = refund(c.body, c.token);
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body["detail"], c.detail);
  }
  // Must come after the table of cases: it takes 100 from customer 1, and the 35.00 in the
  // expected text would become 34.00. The body has no method, so that field is optional.
  auto ok = refund({{"customer_id", 1}, {"container", "三环桶"}, {"amount", 100}}, cashier);
  EXPECT_EQ(ok.status, 200) << ok.text;
  // The payment permission is enough to refund but not to void. The refusal names the role,
  // whatever kind of line id 1 is.
  auto not_boss = server->post("/api/buckets/deposit-refund/1/void", json::object(), cashier);
  EXPECT_EQ(not_boss.body["detail"], "仅老板可撤销");
  auto missing = server->post("/api/buckets/deposit-refund/99999/void", json::object(), boss);
  EXPECT_EQ(missing.body["detail"], "退押金记录不存在");
}

TEST_F(Buckets, OnlyOwedListsStoredContainersToo) {
  server->post("/api/customers", {{"name", "存桶客户"}}, boss);
  auto customers = server->get("/api/customers?keyword=存桶客户", boss).body["data"];
  ASSERT_EQ(customers.size(), 1u);
  long long id = customers[0]["id"].get<long long>();
  // Two containers come back from a customer who was never issued one, so they count as stored and
  // the debt stays at 0 instead of going to -2.
  book(id, 0, 2, 0);
  // only_owed=1 must still list this account although nothing is owed, because the customer's
  // stored containers are an open balance as well.
  auto owed = server->get("/api/buckets?only_owed=1&customer_id=" + std::to_string(id), boss).body["data"];
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0]["owed_qty"], 0);
  EXPECT_EQ(owed[0]["stored_qty"], 2);
}

// Recent lines: filtered by direction, bounded limits, and order numbers whether or not the orders table exists.
TEST_F(Buckets, RecentLines) {
  server->post("/api/customers", {{"name", "流水客户"}}, boss);
  auto customers = server->get("/api/customers?keyword=流水客户", boss).body["data"];
  ASSERT_EQ(customers.size(), 1u);
  // Kept as decimal text because it goes into URLs and into the SQL below; std::stoll turns it
  // back for the booking calls.
  const std::string id = customers[0]["id"].dump();
  {
    db::Session s = db::Session::writer();
    // Filled by hand because book() sets no reference. Order 77 does not exist yet, so the line
    // first points at nothing.
    services::BucketMove m;
    m.customer_id = std::stoll(id);
    m.container = "三环桶";
    m.issue = 3;
    m.deposit_price = 2000;
    m.ref_type = "outbound";
    m.ref_id = 77;
    services::bucket_move(s, m);
    s.commit();
  }
  book(std::stoll(id), 0, 1, 0);
  ASSERT_EQ(refund({{"customer_id", std::stoll(id)}, {"container", "三环桶"}, {"amount", 500}}).status, 200);

  const std::string lines = "/api/buckets/txn?customer_id=" + id;
  auto all = server->get(lines, boss);
  ASSERT_EQ(all.status, 200) << all.text;
  std::vector<std::string> directions;
  for (const auto& l : all.body["data"]) {
    directions.push_back(l["direction"]);
    // Holds for the issue too: a reference to a missing order gives an empty number and the line
    // is still listed.
    EXPECT_EQ(l["order_no"], "");
  }
  // Newest first, the reverse of the booking order: issue, return, refund.
  EXPECT_EQ(directions, (std::vector<std::string>{"refund", "return", "issue"}));
  for (size_t i = 0; i < directions.size(); ++i) {
    auto one = server->get(lines + "&direction=" + directions[i], boss).body["data"];
    // Each direction occurs once for this customer, so a filtered answer is exactly one element of
    // the full list, equal in every field.
    EXPECT_EQ(one, json::array({all.body["data"][i]})) << directions[i];
  }
  // An unknown direction matches no line and is no error.
  EXPECT_EQ(server->get(lines + "&direction=lend", boss).body["data"], json::array());

  // A negative limit would make SQLite return every line.
  for (const char* limit : {"-1", "100001"}) {
    auto bad = server->get(lines + "&limit=" + limit, boss);
    EXPECT_EQ(bad.status, 422) << limit;
    // The refusal has to begin with the field's name. A missing detail reads as empty text and
    // fails the comparison instead of throwing.
    EXPECT_EQ(bad.body.value("detail", "").rfind("limit：", 0), 0u) << bad.text;
  }
  // Zero is a valid limit and means no lines, not "no limit".
  EXPECT_EQ(server->get(lines + "&limit=0", boss).body["data"], json::array());
  EXPECT_EQ(server->get(lines + "&limit=1", boss).body["data"].size(), 1u);

  // An issue booked by an order shows the order's number; other lines show none.
  SQLite::Database db = open_db(server->data_dir());
  // The order is added after the move, under the id the move already refers to. The number then
  // appears without touching the line, so it is looked up when the list is read.
  db.exec("INSERT INTO outbound_order (id, order_no, day, customer_id) VALUES (77, 'SO202612150001', '2026-12-15', " +
          id + ")");
  auto issue = server->get(lines + "&direction=issue", boss);
  ASSERT_EQ(issue.status, 200) << issue.text;
  EXPECT_EQ(issue.body["data"][0]["order_no"], "SO202612150001");
  EXPECT_EQ(server->get(lines + "&direction=return", boss).body["data"][0]["order_no"], "");
}
