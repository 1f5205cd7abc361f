// The dashboard over real HTTP: the day's figures against a day of known documents, the current balances and
// shortages, who sees the money and the cloud alert, and the goods due with and without the stored order results.
// Master rows, bucket accounts, production and losses are booked straight into the database; orders, payments and
// returns go through the API.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "core/services/losses.h"
#include "core/services/materials.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Two fixed days: nearly every figure is booked on both with different amounts, so a query that
// ignores the day gives a wrong number. Neither may be the server's current day, because
// DayFigures expects today's returns to net to 0 while 2 containers come back on kDay.
constexpr const char* kDay = "2026-03-10";
constexpr const char* kOther = "2026-03-11";

// The data is built once for the whole suite and the tests share it, so a test that writes affects
// those after it. GoodsDue books 10000 on kOther, where DayFigures expects payments of 700, so it
// has to stay behind DayFigures; gtest runs tests in definition order by default.
class Dashboard : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    {
      db::Session s = db::Session::writer();
      // Only this file's products and materials count towards shortages and values.
      s.exec("UPDATE product SET safety_stock = 0");
      // Both updates have to run before the inserts below, or they would wipe the safety stocks
      // and active flags under test.
      s.exec("UPDATE material SET active = 0");
      // The opening stock is booked as a movement dated before both test days, so it shapes the
      // balance without falling into either day's figures.
      auto product = [&](const char* name, int price, int safety, int active, long long stock) {
        const long long id = insert_row(s, "product", {{"name", name}, {"unit", "桶"}, {"standard_price", price},
                                                       {"safety_stock", safety}, {"active", active}});
        services::move_stock(s, id, stock, "adjust", std::nullopt, "2026-01-01");
        return id;
      };
      // The two prices differ so that order totals show which product was counted. A safety stock
      // of 0 keeps both out of the shortage list while the orders draw them down.
      water = product("看板桶水", 1000, 0, 1, 100);
      bottles = product("看板瓶水", 3000, 0, 1, 100);
      product("刚到线水", 0, 10, 1, 10);   // at its safety stock: listed
      product("够用水", 0, 5, 1, 6);       // above it
      product("无线水", 0, 0, 1, -3);      // no safety stock: never listed, even below zero
      product("停用缺水", 0, 10, 0, 0);    // disabled
      s.exec("INSERT INTO product (name, container, unit, is_returnable, default_deposit) "
             "VALUES ('回收测试水', '回收桶', '桶', 1, 0)");  // makes 回收桶 a container that comes back

      // The master row starts with a unit price of 0, so the value checked later has to come from
      // the price given with this receipt.
      auto material = [&](const char* name, double safety, int active, double qty, long long price) {
        const long long id = insert_row(s, "material", {{"name", name}, {"unit", "个"}, {"safety_stock", safety},
                                                        {"unit_price", 0}, {"is_returnable", 0}, {"active", active}});
        services::material_move(s, id, qty, "in", {.day = "2026-01-01", .unit_price = price});
        return id;
      };
      material("看板瓶盖", 100, 1, 100, 3);  // at safety: listed; worth 300
      material("看板标签", 0, 1, 2.5, 1);    // worth 2.5 cents: 2 (an exact half goes to the even cent)
      material("看板热缩膜", 2.5, 1, 3, 333);  // above safety; worth 999
      material("看板旧膜", 100, 0, 10, 100);  // disabled: neither listed nor counted

      auto customer = [&](const std::string& name) { return insert_row(s, "customer", {{"name", name}}); };
      jia = customer("看板甲");
      yi = customer("看板乙");
      bing = customer("看板丙");
      // Rows go straight into the table, which allows balances and deposits with no movements
      // behind them, negative ones included.
      auto account = [&](long long c, const char* container, long long owed, long long deposit) {
        insert_row(s, "bucket_account", {{"customer_id", c}, {"dept_id", 0}, {"container", container},
                                         {"owed_qty", owed}, {"deposit_held", deposit}});
      };
      // Nine holders; the first counts only its accounts that owe (9, not 6), the smallest one drops out.
      for (int i = 1; i <= 9; ++i) holders.push_back(customer("持桶" + std::to_string(i)));
      account(holders[0], "大桶", 5, 2000);
      account(holders[0], "小桶", 4, 0);
      account(holders[0], "中桶", -3, -500);
      account(holders[1], "大桶", 12, 3000);
      // Holders 2 to 8 owe 1 to 7, so with 12 and 9 above them holder 2 is ninth and misses a list
      // of eight.
      for (int i = 2; i < 9; ++i) account(holders[i], "大桶", i - 1, 0);

      // On kDay the live batches give 50 + 30 = 80 produced and 2 + 1 = 3 damaged. Counting the
      // voided one would give 87 and 4.
      auto batch = [&](const char* day, int qty, int damaged, int is_void) {
        insert_row(s, "production_batch", {{"batch_no", "B"}, {"product_id", water}, {"day", day}, {"qty", qty},
                                           {"damaged_qty", damaged}, {"void", is_void}});
      };
      batch(kDay, 50, 2, 0);
      batch(kDay, 30, 1, 0);
      batch(kDay, 7, 1, 1);
      batch(kOther, 9, 0, 0);
      auto loss = [&](const char* day, const char* type, double qty) {
        services::LossEntry e;
        e.day = day;
        e.ltype = type;
        e.product_id = water;
        e.qty = qty;
        return services::write_loss(s, e);
      };
      loss(kDay, "生产损耗", 2);
      loss(kDay, "生产损耗", 1);
      loss(kDay, "样品损耗", 1);
      loss(kDay, "盘盈", 4);
      // The loss is written first, as its id is needed to mark it void. If it still counted, the
      // 生产损耗 group would read 12 in three rows instead of 3 in two.
      s.exec("UPDATE loss SET void = 1 WHERE id = " + std::to_string(loss(kDay, "生产损耗", 9)));
      loss(kOther, "生产损耗", 5);
      s.commit();
    }

    // The returned ids are kept in posting order, and the tests rely on the positions: orders[2]
    // is the voided one and orders[5] the newest.
    auto order = [&](long long customer, long long product, int qty, const char* day) {
      return post_order(*server, boss, customer, day, {order_line(product, qty)});
    };
    orders.push_back(order(jia, water, 3, kDay));      // 3000
    orders.push_back(order(yi, bottles, 2, kDay));     // 6000
    orders.push_back(order(jia, bottles, 1, kDay));    // voided below
    orders.push_back(order(yi, bottles, 1, kOther));   // 3000
    orders.push_back(order(yi, water, 1, kOther));     // 1000
    orders.push_back(order(jia, water, 2, kOther));    // 2000
    EXPECT_EQ(server->post("/api/outbound/" + std::to_string(orders[2]) + "/void", json::object(), boss).status, 200);

    auto pay = [&](long long customer, long long amount, const char* day) {
      auto a = server->post("/api/payments", {{"customer_id", customer}, {"amount", amount}, {"day", day}}, boss);
      EXPECT_EQ(a.status, 200) << a.text;
      return a.body["data"];
    };
    pay(jia, 1000, kDay);
    pay(yi, 700, kOther);
    // The key is checked before it is read because indexing a const json object with a missing key
    // is undefined. A response without a voucher then shows up in the status check below, with its
    // content printed.
    const json voided = pay(yi, 500, kDay);
    const std::string voucher = voided.contains("voucher_no") ? voided["voucher_no"].get<std::string>() : "";
    EXPECT_EQ(server->post("/api/payments/" + voucher + "/void", json::object(), boss).status, 200) << voided.dump();
    {
      // Money booked without a status (older rows) counts as valid.
      db::Session s = db::Session::writer();
      // With this row the valid payments on kDay are 1000 + 200 = 1200; the voided 500 stays out.
      s.exec("INSERT INTO payment (day, customer_id, amount, status) VALUES ('" + std::string(kDay) + "', " +
             std::to_string(bing) + ", 200, '')");
      s.commit();
    }

    // Nothing above hands 回收桶 to this customer, so these returns exceed what it holds and are sent
    // with allow_over.
    auto ret = [&](int qty, const char* day) {
      auto a = server->post("/api/outbound/return-bucket",
                            {{"customer_id", jia}, {"container", "回收桶"}, {"qty", qty}, {"day", day}, {"allow_over", true}},
                            boss);
      EXPECT_EQ(a.status, 200) << a.text;
    };
    ret(2, kDay);
    // The date comes from the server's own answer, so the return booked next and the later check
    // of the default day use the server's idea of today.
    today = server->get("/api/dashboard", boss).body["data"]["day"];
    ret(4, today.c_str());
    long long today_return = 0;
    {
      // The highest id belongs to the return of 4 just posted, so no other manual return may be
      // booked in between. Were there none, max(id) would be NULL and read as 0.
      db::Session s = db::Session::reader();
      auto q = s.prepare("SELECT max(id) FROM bucket_txn WHERE direction = 'return' AND ref_type = 'manual_return'");
      if (q.executeStep()) today_return = q.getColumn(0).getInt64();
    }
    EXPECT_EQ(server->post("/api/buckets/returns/" + std::to_string(today_return) + "/void", json::object(), boss).status,
              200);
    // Each user gets a single permission, so WhoSeesWhat can tie the money fields to payment
    // alone. The accounts must exist before the logins below can yield tokens.
    ASSERT_EQ(server->post("/api/auth/users", {{"username", "shouyin"}, {"password", "123456"},
                                               {"display_name", "收银"}, {"perms", {"payment"}}}, boss).status, 200);
    ASSERT_EQ(server->post("/api/auth/users", {{"username", "kufang"}, {"password", "123456"},
                                               {"display_name", "库房"}, {"perms", {"stock"}}}, boss).status, 200);
    cashier = server->login("shouyin", "123456");
    storeman = server->login("kufang", "123456");
  }

  // An empty query asks for the server's current day. The default token is evaluated at each call,
  // so it is the one held at that moment.
  static json board(const std::string& query = "", const std::string& token = boss) {
    auto a = server->get("/api/dashboard" + query, token);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"];
  }

  // An empty receivable_dirty means no customer is waiting for a recalculation. Each call opens a
  // new session and so sees what has been committed since the last one.
  static bool stored_results_current() {
    db::Session s = db::Session::reader();
    auto q = s.prepare("SELECT count(*) FROM receivable_dirty");
    return q.executeStep() && q.getColumn(0).getInt64() == 0;
  }
  static bool any_stale() { return !stored_results_current(); }

  static std::string cashier, storeman, today;
  static long long water, bottles, jia, yi, bing;
  static std::vector<long long> holders, orders;
};
std::string Dashboard::cashier, Dashboard::storeman, Dashboard::today;
long long Dashboard::water, Dashboard::bottles, Dashboard::jia, Dashboard::yi, Dashboard::bing;
std::vector<long long> Dashboard::holders, Dashboard::orders;

TEST_F(Dashboard, DayFigures) {
  const json day = board(std::string("?day=") + kDay), other = board(std::string("?day=") + kOther),
             now = board(), empty = board("?day=2020-01-01");
  // The board is held by reference, so the four answers fetched above must outlive the table.
  struct Case {
    const char* what;
    const json& board;
    const char* key;
    json expected;
  };
  // Expected values follow from the setup: on kDay 3 + 2 = 5 items for 3000 + 6000 = 9000, with
  // the voided 3000 left out, and 2 + 1 = 3 loss rows. Json numbers compare by value, so 3 also
  // matches 3.0.
  const Case cases[] = {
      {"the day given", day, "day", kDay},
      {"no day: today", now, "day", today},
      {"live batches only", day, "produced", 80},
      {"their damaged", day, "damaged", 3},
      {"another day's batch", other, "produced", 9},
      {"losses grouped, voided left out", day, "loss_groups",
       json::parse(R"([{"type":"生产损耗","unit":"桶","container":null,"qty":3,"rows":2},
                       {"type":"样品损耗","unit":"桶","container":null,"qty":1,"rows":1}])")},
      {"gains apart", day, "gain_groups", json::parse(R"([{"type":"盘盈","unit":"桶","container":null,"qty":4,"rows":1}])")},
      {"loss rows, gains not counted", day, "loss_count", 3},
      {"items of live orders", day, "out_qty", 5},
      {"live orders", day, "out_orders", 2},
      {"their goods", day, "out_amount", 9000},
      {"another day's orders", other, "out_amount", 6000},
      {"a return", day, "returned", 2},
      {"a voided return and its reverse line", now, "returned", 0},
      {"valid payments, an empty status included", day, "paid_today", 1200},
      {"another day's payments", other, "paid_today", 700},
      {"a day without anything", empty, "out_orders", 0},
      {"a day without losses", empty, "loss_groups", json::array()},
      {"a day without money", empty, "paid_today", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.board[c.key], c.expected) << c.what;
}

TEST_F(Dashboard, BalancesAndShortages) {
  const json d = board(std::string("?day=") + kOther);
  // Balances are today's whatever day is asked.
  EXPECT_EQ(d["low_stock"], board()["low_stock"]);
  // A product is listed when it is active, has a safety stock and its balance is at or below it:
  // 10 against 10 qualifies, 6 against 5 does not.
  EXPECT_EQ(d["low_stock"], json::parse(R"([{"name":"刚到线水","balance":10,"unit":"桶","safety":10}])"));
  EXPECT_EQ(d["low_materials"],
            json::parse(R"([{"name":"看板瓶盖","balance":100.0,"unit":"个","safety":100.0,"is_returnable":0}])"));
  // Each material is rounded before adding. Rounding the exact sum 300 + 2.5 + 999 = 1301.5 once,
  // half to even, would give 1302 instead of 1301.
  EXPECT_EQ(d["material_value"], 300 + 2 + 999);
  // Deposits are summed with their sign, unlike the owed quantities, where the negative account is
  // ignored.
  EXPECT_EQ(d["deposit_held"], 2000 - 500 + 3000);

  json expected_holders = json::array();
  // Indexes into holders, ranked by what they owe. The json comparison is sensitive to array
  // order, so it checks the ranking as well as the members.
  const int order[] = {1, 0, 8, 7, 6, 5, 4, 3};
  const int qty[] = {12, 9, 7, 6, 5, 4, 3, 2};
  for (int i = 0; i < 8; ++i)
    expected_holders.push_back(
        {{"id", holders[order[i]]}, {"name", "持桶" + std::to_string(order[i] + 1)}, {"qty", qty[i]}});
  EXPECT_EQ(d["owed_customers"], expected_holders);

  // Fatal, because the checks below index all five entries.
  ASSERT_EQ(d["recent_orders"].size(), 5u);
  // Newest first, orders[5] down to orders[1], whatever day is asked: the last two belong to kDay
  // although the board is for kOther. The voided order keeps its place at index 3.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d["recent_orders"][i]["id"], orders[5 - i]) << i;
  EXPECT_EQ(d["recent_orders"][0]["customer_name"], "看板甲");
  EXPECT_EQ(d["recent_orders"][0]["receivable"], 2000);
  EXPECT_EQ(d["recent_orders"][3]["status"], "VOID");
  EXPECT_EQ(d["recent_orders"][4]["status"], "DONE");
}

TEST_F(Dashboard, WhoSeesWhat) {
  {
    db::Session s = db::Session::writer();
    s.exec("INSERT OR REPLACE INTO app_setting (key, value) VALUES ('cloud_on', '1'), ('cloud_url', 'http://127.0.0.1:9'), "
           "('cloud_token', 't'), ('cloud_last_ok', ''), ('cloud_last_err', '连不上')");
    s.commit();
  }
  const json all = board("", boss);
  std::vector<std::string> keys;
  for (const auto& [k, _] : all.items()) keys.push_back(k);
  // This pins the complete set of fields and their order, so adding, dropping or moving a
  // dashboard field means changing this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"day", "produced", "damaged", "loss_groups", "gain_groups", "loss_count",
                                            "out_qty", "out_orders", "out_amount", "returned", "paid_today", "goods_due",
                                            "deposit_held", "low_stock", "low_materials", "material_value",
                                            "owed_customers", "recent_orders", "cloud_alert"}));
  // The alert ends with the error text stored in cloud_last_err above.
  EXPECT_EQ(all["cloud_alert"], "云备份一次都没成功过：连不上");

  struct Case {
    const char* who;
    std::string token;
    bool money, alert;
  };
  const Case cases[] = {{"boss", boss, true, true}, {"a payment holder", cashier, true, false},
                        {"plain staff", storeman, false, false}};
  // Hidden fields must be absent from the answer, not merely null. Order amounts and deposits held
  // stay visible to all three users.
  for (const auto& c : cases) {
    const json d = board(std::string("?day=") + kDay, c.token);
    EXPECT_EQ(d.contains("paid_today"), c.money) << c.who;
    EXPECT_EQ(d.contains("goods_due"), c.money) << c.who;
    EXPECT_EQ(d.contains("cloud_alert"), c.alert) << c.who;
    EXPECT_EQ(d["out_amount"], 9000) << c.who;
    EXPECT_EQ(d["deposit_held"], 4500) << c.who;
  }
  EXPECT_EQ(server->get("/api/dashboard").status, 401);
}

// The goods due from a fresh replay (stale customers) and from the stored results must agree with each other, with
// the receivables overview and with the figures: 甲 3000 + 2000 − 1000, 乙 6000 + 3000 + 1000 − 700, 丙 paid 200 in
// advance.
TEST_F(Dashboard, GoodsDue) {
  auto overview = [] {
    long long sum = 0;
    const Answer a = server->get("/api/receivables", boss);
    for (const auto& r : a.body["data"]) sum += r["goods_due"].get<long long>();
    return sum;
  };
  // Polls for roughly ten seconds at most, then checks once more, so the result is false if
  // customers are still waiting.
  auto settle_down = [] {
    for (int i = 0; i < 100 && any_stale(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return stored_results_current();
  };
  // 13100 in total. An advance counts as negative, which is why 丙 lowers the sum.
  constexpr long long kExpected = 4000 + 9300 - 200;
  ASSERT_TRUE(settle_down());
  EXPECT_EQ(board()["goods_due"], kExpected);
  EXPECT_EQ(overview(), kExpected);

  // 乙 pays 10000: 9300 settles its goods, the other 700 is money in advance and lowers the sum by that much. The
  // payment is booked here while this connection keeps the write lock, so that the store cannot catch up and the
  // answer has to come from replaying the stale customer.
  SQLite::Database raw = open_db(server->data_dir());
  // IMMEDIATE takes the write lock at once rather than at the first write.
  raw.exec("BEGIN IMMEDIATE");
  raw.exec("INSERT INTO payment (day, customer_id, amount, status) VALUES ('" + std::string(kOther) + "', " +
           std::to_string(yi) + ", 10000, 'OK')");
  // Should the refresher slip in between the commit and the next lock, mark the customer again.
  for (int i = 0; i < 5; ++i) {
    raw.exec("INSERT OR IGNORE INTO receivable_dirty (customer_id) VALUES (" + std::to_string(yi) + ")");
    raw.exec("COMMIT");
    raw.exec("BEGIN IMMEDIATE");
    // The count is taken with the lock held again, so once it is above zero no other connection
    // can clear the mark before the commit further down.
    if (raw.execAndGet("SELECT count(*) FROM receivable_dirty").getInt() > 0) break;
  }
  // Without a stale customer the next check would only read stored results and prove nothing about
  // the replay.
  ASSERT_GT(raw.execAndGet("SELECT count(*) FROM receivable_dirty").getInt(), 0);
  // 13100 - 10000 = 3100, which is 4000 for 甲, -700 for 乙 and -200 for 丙.
  const long long after = kExpected - 9300 - 700;
  EXPECT_EQ(board()["goods_due"], after) << "replayed";
  // Releasing the lock lets the stored results be refreshed; while it is held, settle_down could
  // only run out of tries.
  raw.exec("COMMIT");
  ASSERT_TRUE(settle_down());
  EXPECT_EQ(board()["goods_due"], after) << "stored";
  EXPECT_EQ(overview(), after);
}

}  // namespace
