// Reports over real HTTP: a scripted month (opening debts of both signs, orders with containers, payments in
// several methods, a ticket sale and refund, a voided order, a manual return and its void, a cash deposit refund,
// production with damage and work logs), the monthly report and both statements figure by figure, the statement's
// closing balance against the receivables for every customer, and the edge cases. Master rows, opening debts,
// dictionary changes and work logs are booked straight into the database; the rest goes through the endpoints.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/receivable_cache.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Books a scripted history once in SetUpTestSuite and lets the tests read reports made from it.
// Money is in cents. November 2026 is the main month under test: October entries must appear in
// its opening balances, and the December payment must stay out of it. The tests share one database
// and the ids kept in the static fields, so a test that adds data uses new customers and dates
// after November, or removes what it added, to leave the figures of the others as they are.
class Reports : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    // Token of an account without report rights, for the refusals at the end of EdgeCases.
    warehouse = server->login("cangku", "580274");
    {
      db::Session s = db::Session::writer();
      // One flag sets the container, the unit and is_returnable, so they can't disagree. Both
      // returnable products go out in the same container, 测试桶.
      auto product = [&](const char* name, int returnable, int deposit, int price) {
        const long long id = insert_row(s, "product", {{"name", name}, {"container", returnable ? "测试桶" : ""},
                                                       {"unit", returnable ? "桶" : "箱"}, {"is_returnable", returnable},
                                                       {"default_deposit", deposit}, {"standard_price", price},
                                                       {"active", 1}});
        // Far more than the orders below take, so none of them runs short.
        services::move_stock(s, id, 1000, "adjust");
        return id;
      };
      water = product("测试桶水", 1, 2000, 1000);  // 10.00 a bucket, 20.00 deposit
      bottles = product("测试瓶水", 0, 0, 2000);   // 20.00 a case
      big = product("大桶水", 1, 2000, 10000);     // 100.00 a bucket, 20.00 deposit
      // Active for now, and switched off at the end of the setup. That leaves November with a
      // payment in a method the dictionary no longer offers.
      s.exec("INSERT INTO dict_item (kind, name, sort, active) VALUES ('pay_method', '支付宝', 99, 1)");
      s.exec("INSERT INTO worker (name, hour_price, active) VALUES ('老王', 2000, 1)");
      // Must be read before the work logs are inserted, because each insert changes the last id.
      const long long worker = s.last_id();
      // Hours are passed in, not worked out from the two times. A null out is written as a JSON
      // null, which stands for a shift without an end.
      auto log = [&](const char* day, const char* out, double hours, long long price, int is_void) {
        insert_row(s, "work_log", {{"worker_id", worker}, {"day", day}, {"clock_in", "08:00"},
                                   {"clock_out", out ? json(out) : json(nullptr)}, {"hours", hours},
                                   {"hour_price", price}, {"void", is_void}});
      };
      // Only this log and the next one count: 4.5 × 2000 = 9000, and 1.3 × 1001 = 1301.3, cut to
      // 1301. Together they make 10301 and 5.8 hours. Each of the other three fails one condition.
      log("2026-11-11", "12:30", 4.5, 2000, 0);
      log("2026-11-12", "09:18", 1.3, 1001, 0);  // 13.013 yuan: the fraction of a cent is cut
      log("2026-11-13", nullptr, 3, 2000, 0);    // still clocked in
      log("2026-11-14", "16:00", 8, 2000, 1);    // voided
      log("2026-10-31", "16:00", 8, 2000, 0);    // another month
      // The endpoints work on these rows, so they must be committed before the first request.
      s.commit();
    }
    a = customer("甲店");
    b = customer("乙单位");
    c = customer("丙店");
    // The one customer split into departments, x and y below.
    d = customer("丁机关", 1);
    e = customer("戊店");
    x = add_dept(d, "后勤处");
    y = add_dept(d, "食堂");
    // A debt, a credit, and a customer with nothing but an opening debt. They show that signs are
    // kept and that 戊 counts in the total owed even without any business.
    add_opening_debt(a, "2026-10-01", 50000);
    add_opening_debt(b, "2026-10-01", -10000);
    add_opening_debt(e, "2026-10-01", 20000);

    // Lies before the month, so its goods of 5000 and deposits of 10000 belong to November's
    // opening balance.
    order(a, "2026-10-10", {order_line(water, 5)});
    // Goods are 10 × 1000 + 2 × 2000 = 14000 and deposits 10 × 2000 = 20000. Of the 34000 due, the
    // payment below covers 30000 and leaves 4000.
    a_nov = order(a, "2026-11-03", {order_line(water, 10), order_line(bottles, 2)});
    b_nov = order(b, "2026-11-04", {order_line(water, 4)});
    ok(server->post("/api/payments",
                    {{"customer_id", a}, {"day", "2026-11-05"}, {"order_id", a_nov},
                     {"parts", {{{"method", "现金"}, {"amount", 20000}}, {{"method", "微信"}, {"amount", 10000}}}}},
                    boss));
    ok(server->post("/api/tickets",
                    {{"customer_id", c}, {"direction", "issue"}, {"qty", 10}, {"amount", 5000}, {"day", "2026-11-06"}},
                    boss));
    ok(server->post("/api/production", {{"product_id", water}, {"qty", 100}, {"damaged_qty", 2}, {"day", "2026-11-07"}},
                    boss));
    // Booked inside the month and voided at the end of the setup, so the monthly figures must
    // leave it out while the statement still lists it.
    c_void = order(c, "2026-11-08", {order_line(bottles, 3)});
    // Goods of 5000 and deposits of 10000 over two departments. Later 6000 is paid without naming
    // a department and 3000 for x, which gives the department statement both kinds of payment to
    // share out.
    d_nov = order(d, "2026-11-09", {order_line(water, 2, x), order_line(water, 3, y)});
    ok(server->post("/api/outbound/return-bucket",
                    {{"customer_id", a}, {"container", "测试桶"}, {"qty", 3}, {"day", "2026-11-10"}}, boss));
    ok(server->post("/api/tickets",
                    {{"customer_id", c}, {"direction", "refund"}, {"qty", 2}, {"amount", 1000}, {"day", "2026-11-15"}},
                    boss));
    ok(server->post("/api/payments", {{"customer_id", d}, {"day", "2026-11-18"}, {"amount", 6000}, {"method", "现金"}},
                    boss));
    ok(server->post("/api/payments",
                    {{"customer_id", d}, {"day", "2026-11-19"},
                     {"parts", {{{"method", "支付宝"}, {"amount", 3000}, {"dept_id", x}}}}},
                    boss));
    ok(server->post("/api/payments",
                    {{"customer_id", b}, {"day", "2026-11-20"}, {"order_id", b_nov}, {"amount", 12000}, {"method", "对公"}},
                    boss));
    // Pays back deposit while the buckets stay out: 乙 still owes 4 of them, but only 8000 - 4000 =
    // 4000 is held for them.
    ok(server->post("/api/buckets/deposit-refund",
                    {{"customer_id", b}, {"container", "测试桶"}, {"amount", 4000}, {"day", "2026-11-25"}}, boss));
    // After the month: a payment, the return's void and the order's void (both dated today).
    ok(server->post("/api/payments", {{"customer_id", a}, {"day", "2026-12-01"}, {"amount", 1000}, {"method", "现金"}},
                    boss));
    // count is used here to fetch the id itself. That works because 甲's return of 3 is the only
    // return booked so far, so the query matches one row.
    ok(server->post("/api/buckets/returns/" +
                        std::to_string(count("SELECT id FROM bucket_txn WHERE direction = 'return' AND qty = 3")) +
                        "/void",
                    json::object(), boss));
    ok(server->post("/api/outbound/" + std::to_string(c_void) + "/void", json::object(), boss));
    db::Session s = db::Session::writer();
    s.exec("UPDATE dict_item SET active = 0 WHERE kind = 'pay_method' AND name = '支付宝'");
    s.commit();
  }

  // ASSERT leaves only this helper, so a failed step is reported while the steps after it still
  // run. Look at the first failure when many figures are wrong.
  static void ok(const Answer& r) { ASSERT_EQ(r.status, 200) << r.text; }
  static long long customer(const std::string& name, int dept_mode = 0) {
    return insert_row("customer", {{"name", name}, {"code", "T" + name}, {"region", "东区"}, {"phone", "13800000000"},
                                   {"dept_mode", dept_mode}});
  }
  static long long order(long long customer_id, const std::string& day, json items) {
    return post_order(*server, boss, customer_id, day, std::move(items));
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. On a refusal the
  // path and the answer's text are printed ahead of the figures that then fail.
  static json get_data(const std::string& path) {
    auto r = server->get(path, boss);
    EXPECT_EQ(r.status, 200) << path << ": " << r.text;
    return r.body["data"];
  }
  // A dept_id of 0 is left out of the request, which gives the statement of the whole customer.
  static json statement(long long customer_id, const std::string& from, const std::string& to, long long dept_id = 0) {
    return get_data("/api/report/statement?customer_id=" + std::to_string(customer_id) + "&from=" + from + "&to=" + to +
                    (dept_id ? "&dept_id=" + std::to_string(dept_id) : ""));
  }
  // Finds a row by id, so that a test needn't rely on the list's order. Without a match it returns
  // JSON null, which equals no expected number.
  static json row_of(const json& rows, const char* key, long long id) {
    for (const auto& r : rows)
      if (r[key] == id) return r;
    return nullptr;
  }
  // Compares only the keys named, so a test can leave out figures it doesn't cover. The label and
  // the key identify each mismatch, and the loop goes on after one.
  static void expect_figures(const json& data, const std::vector<std::pair<const char*, long long>>& want,
                             const std::string& what) {
    for (const auto& [key, value] : want) EXPECT_EQ(data[key], value) << what << ": " << key;
  }

  // These fields are set during the setup and only read by the tests.
  static inline std::string warehouse;
  static inline long long water = 0, bottles = 0, big = 0;
  static inline long long a = 0, b = 0, c = 0, d = 0, e = 0, x = 0, y = 0;
  static inline long long a_nov = 0, b_nov = 0, c_void = 0, d_nov = 0;
};

// The month's totals. collected adds the payments of 30000, 6000, 3000 and 12000 and the ticket
// sale of 5000, less the 1000 refunded for tickets: 55000. The deposit refund of 4000 is not taken
// off there but has a figure of its own.
TEST_F(Reports, MonthlySummary) {
  const json r = get_data("/api/report/monthly?month=2026-11");
  EXPECT_EQ(r["month"], "2026-11");
  EXPECT_EQ(r["start"], "2026-11-01");
  EXPECT_EQ(r["end"], "2026-11-30");
  const json& m = r["summary"];
  // Equal figures here have different sources. deposit_amount is the month's orders, 20000 + 8000
  // + 10000. deposit_held is what remains at the month's end, 24000 + 4000 + 10000: it includes
  // October's 10000 and leaves out 6000 for returned buckets and 4000 refunded. Likewise 甲's share
  // of 12 in out_qty is 10 + 2 units sold, and in bucket_owed it is 5 + 10 - 3 buckets still out.
  expect_figures(m,
                 {{"out_orders", 3},  // the voided order does not count
                  {"out_qty", 21},
                  {"out_amount", 23000},
                  {"deposit_amount", 38000},
                  {"collected", 55000},  // the ticket refund's 10.00 taken off
                  // 甲 630.00 + 乙 −100.00 + 丙 −40.00 + 丁 60.00 + 戊 200.00: deposits paid count once, the cash
                  // refund counts as money paid out
                  {"due_end", 75000},
                  {"goods_due_end", 70000},
                  {"deposit_held", 38000},  // 甲's return counts at the month's end; its void came later
                  {"bucket_owed", 21},
                  {"produced", 100},
                  {"damaged", 2},
                  {"loss_count", 1},
                  {"returned", 3},
                  {"deposit_refund", 4000},
                  {"labor_cost", 10301},
                  {"open_order_count", 2},
                  {"open_order_amount", 11000}},
                 "summary");
  // The hours are a sum of doubles, so they are compared with a tolerance for rounding.
  EXPECT_DOUBLE_EQ(m["labor_hours"].get<double>(), 5.8);
  // Tickets sold are not reduced by those refunded; the counts stand side by side. The money is
  // netted in by_method below, 5000 - 1000 = 4000, with both entries counted.
  EXPECT_EQ(m["tickets"], json({{"issued", 10}, {"used", 0}, {"refunded", 2}}));
  EXPECT_EQ(m["loss_groups"],
            json::parse(R"([{"type":"生产损耗","unit":"桶","container":null,"qty":2.0,"rows":1}])"));
  // Without any gain this is still an array, not null.
  EXPECT_EQ(m["gain_groups"], json::array());
  // The method order, then a method no longer in the dictionary.
  EXPECT_EQ(m["by_method"], json::parse(R"([{"method":"现金","amount":26000,"count":2},
    {"method":"微信","amount":10000,"count":1},{"method":"水票","amount":4000,"count":2},
    {"method":"对公","amount":12000,"count":1},{"method":"赊账","amount":0,"count":0},
    {"method":"支付宝","amount":3000,"count":1}])"));
}

TEST_F(Reports, MonthlyRows) {
  const json r = get_data("/api/report/monthly?month=2026-11");
  std::vector<std::string> days;
  for (const auto& row : r["daily"]) days.push_back(row["day"]);
  // A day is listed when it has a live order or money from payments or tickets. The 7th
  // (production), 8th (voided order), 10th (bucket return) and 25th (deposit refund) are therefore
  // absent.
  EXPECT_EQ(days, (std::vector<std::string>{"2026-11-03", "2026-11-04", "2026-11-05", "2026-11-06", "2026-11-09",
                                            "2026-11-15", "2026-11-18", "2026-11-19", "2026-11-20"}));
  EXPECT_EQ(r["daily"][0], json::parse(R"({"day":"2026-11-03","out_orders":1,"out_qty":12,"out_amount":14000,
    "collected":0,"methods":{},"ticket_count":0,"products":{"测试桶水":10,"测试瓶水":2}})"));
  EXPECT_EQ(r["daily"][2]["methods"], json({{"微信", 10000}, {"现金", 20000}}));
  EXPECT_EQ(r["daily"][3]["ticket_count"], 10);
  // A refund counts against both tickets and money, so a day can go below 0.
  EXPECT_EQ(r["daily"][5]["ticket_count"], -2);
  EXPECT_EQ(r["daily"][5]["collected"], -1000);
  // On a day without orders the products key is left out, not sent empty.
  EXPECT_FALSE(r["daily"][5].contains("products"));

  // By goods in the month, then by what is owed; 戊, with only an opening debt, is not listed.
  std::vector<long long> order;
  for (const auto& row : r["customers"]) order.push_back(row["customer_id"]);
  EXPECT_EQ(order, (std::vector<long long>{a, d, b, c}));
  // due is 50000 opening + 19000 goods + 24000 deposits - 30000 paid = 63000. orders, qty, amount
  // and paid cover the month alone, while due, deposit_held and bucket_owed stand at its end and
  // so include October.
  EXPECT_EQ(r["customers"][0], json({{"customer_id", a}, {"customer_name", "甲店"}, {"region", "东区"},
                                     {"settle_type", "现结"}, {"orders", 1}, {"qty", 12}, {"amount", 14000},
                                     {"paid", 30000}, {"due", 63000}, {"deposit_held", 24000}, {"bucket_owed", 12}}));
  expect_figures(row_of(r["customers"], "customer_id", b),
                 {{"orders", 1}, {"paid", 12000}, {"due", -10000}, {"deposit_held", 4000}, {"bucket_owed", 4}}, "乙");
  // 丙's one order is void, so it is the ticket money, 5000 - 1000, that gets it listed. With no
  // goods against it, the same sum is a credit.
  expect_figures(row_of(r["customers"], "customer_id", c), {{"orders", 0}, {"paid", 4000}, {"due", -4000}}, "丙");
  expect_figures(row_of(r["customers"], "customer_id", d), {{"paid", 9000}, {"due", 6000}, {"deposit_held", 10000}},
                 "丁");

  // The ids are given at run time and so are spliced in. Water is 10 + 4 + 5 = 19 buckets; the 3
  // cases of the voided order are not in the bottles' figure.
  EXPECT_EQ(r["products"], json::parse(R"([{"product_id":)" + std::to_string(water) +
                                       R"(,"product_name":"测试桶水","unit":"桶","qty":19,"amount":19000},
    {"product_id":)" + std::to_string(bottles) +
                                       R"(,"product_name":"测试瓶水","unit":"箱","qty":2,"amount":4000}])"));

  ASSERT_EQ(r["open_orders"].size(), 2u);
  // 丁 paid 9000, but 8000 reaches this order. The central 6000 covers the goods of 5000 and leaves
  // 1000 over, and 后勤处's own 3000 goes to its deposit. Goods are thus settled, and 15000 - 8000 =
  // 7000 of deposit is open.
  expect_figures(r["open_orders"][0],
                 {{"id", d_nov}, {"receivable", 15000}, {"paid", 8000}, {"unpaid", 7000}, {"goods_unpaid", 0},
                  {"deposit_unpaid", 7000}},
                 "丁's order");
  EXPECT_EQ(r["open_orders"][0]["customer_name"], "丁机关");
  // Goods are paid first: 30000 covers the 14000 and then 16000 of the 20000 deposit. 甲's October
  // order is not listed under November.
  expect_figures(r["open_orders"][1],
                 {{"id", a_nov}, {"receivable", 34000}, {"paid", 30000}, {"unpaid", 4000}, {"deposit_unpaid", 4000}},
                 "甲's order");
}

// The latest month comes from the stored whole-history results; once anything is dated after its end, from the
// replay up to its end. Both must give the same report.
TEST_F(Reports, LatestMonthFromStoredResultsEqualsItsReplay) {
  const long long h = customer("辛店");
  const long long id = order(h, "2026-12-03", {order_line(bottles, 2)});
  ok(server->post("/api/payments", {{"customer_id", h}, {"day", "2026-12-04"}, {"order_id", id}, {"amount", 1000}},
                  boss));
  {
    // Brings the stored results up to date with the new order and payment, and commits them, so
    // that the first report can be taken from them.
    db::Session w = db::Session::writer();
    receivable::refresh_stale(w, 1000);
    w.commit();
  }
  const json stored = get_data("/api/report/monthly?month=2026-12");
  expect_figures(row_of(stored["open_orders"], "id", id), {{"receivable", 4000}, {"paid", 1000}, {"unpaid", 3000}},
                 "辛's order");
  expect_figures(row_of(stored["customers"], "customer_id", h), {{"paid", 1000}, {"due", 3000}}, "辛");
  EXPECT_EQ(row_of(stored["customers"], "customer_id", a)["paid"], 1000);

  add_opening_debt(h, "2027-01-04", 0);  // changes no figure of December, only how it is reached
  const json replayed = get_data("/api/report/monthly?month=2026-12");
  // The entry is taken out of both tables again because the later tests share this database and
  // would otherwise find data dated after December.
  db::Session w = db::Session::writer();
  w.exec("DELETE FROM opening_txn WHERE day = '2027-01-04'");
  w.exec("DELETE FROM opening_batch WHERE day = '2027-01-04'");
  w.commit();
  EXPECT_EQ(stored, replayed);
}

TEST_F(Reports, WholeCustomerStatement) {
  const json s = statement(a, "2026-11-01", "2026-11-30");
  EXPECT_EQ(s["customer"], json({{"id", a}, {"code", "T甲店"}, {"name", "甲店"}, {"phone", "13800000000"},
                                 {"region", "东区"}, {"settle_type", "现结"}}));
  // 65000 opening + 14000 goods + 14000 deposits - 30000 paid = 63000. opening_goods is the debt
  // of 50000 carried in plus October's goods of 5000; October's deposit of 10000 is kept apart
  // from it.
  expect_figures(s,
                 {{"opening_credit", 50000},
                  {"opening_goods", 55000},
                  {"opening_paid", 0},
                  {"opening_deposit", 10000},
                  {"opening_refunded", 0},
                  {"opening_due", 65000},
                  {"period_opening", 0},
                  {"period_amount", 14000},
                  {"period_deposit", 14000},  // 10 issued at 20.00, 3 returned at the average 20.00
                  {"period_paid", 30000},
                  {"period_refunded", 0},
                  {"closing_due", 63000},
                  {"deposit_now", 24000}},
                 "甲");
  ASSERT_EQ(s["orders"].size(), 1u);
  EXPECT_EQ(s["orders"][0]["qty"], 12);
  EXPECT_EQ(s["orders"][0]["receivable"], 34000);
  EXPECT_EQ(s["orders"][0]["paid"], 30000);
  EXPECT_EQ(s["orders"][0]["dept_name"], "");
  // One payment made in two parts gives two rows.
  ASSERT_EQ(s["payments"].size(), 2u);
  EXPECT_EQ(s["payments"][0]["order_no"], s["orders"][0]["order_no"]);
  EXPECT_EQ(s["payments"][0]["method"], "现金");
  EXPECT_EQ(s["payments"][1]["amount"], 10000);
  // Containers as they stand today: the return was voided after the period.
  EXPECT_EQ(s["buckets"], json::parse(R"([{"container":"测试桶","dept_id":0,"dept_name":"","owed_qty":15,
    "stored_qty":0,"deposit_held":30000}])"));
  EXPECT_EQ(s["tickets"], json({{"issued", 0}, {"used", 0}, {"refunded", 0}, {"balance", 0}}));

  // A negative opening amount, a deposit refunded in cash, and the refund listed.
  const json sb = statement(b, "2026-11-01", "2026-11-30");
  // -10000 + 4000 goods + 4000 deposits - 12000 paid + 4000 refunded = -10000. The refund lowers
  // the deposit and is added back as money paid out, so by itself it leaves the balance unchanged.
  expect_figures(sb,
                 {{"opening_credit", -10000},
                  {"opening_goods", -10000},
                  {"opening_due", -10000},
                  {"period_amount", 4000},
                  {"period_deposit", 4000},
                  {"period_paid", 12000},
                  {"period_refunded", 4000},
                  {"closing_due", -10000}},
                 "乙");
  ASSERT_EQ(sb["refunds"].size(), 1u);
  EXPECT_EQ(sb["refunds"][0]["amount"], 4000);
  EXPECT_EQ(sb["refunds"][0]["method"], "现金");
  EXPECT_EQ(sb["refunds"][0]["container"], "测试桶");
  // Refunded before the period, it moves into the opening balance.
  expect_figures(statement(b, "2026-12-01", "2026-12-31"),
                 {{"opening_deposit", 4000}, {"opening_refunded", 4000}, {"opening_due", -10000}, {"closing_due", -10000}},
                 "乙 in December");

  // A voided order is listed and adds nothing; tickets over all time.
  const json sc = statement(c, "2026-11-01", "2026-11-30");
  ASSERT_EQ(sc["orders"].size(), 1u);
  EXPECT_EQ(sc["orders"][0]["void"], true);
  EXPECT_EQ(sc["orders"][0]["status"], "VOID");
  EXPECT_EQ(sc["orders"][0]["paid"], 0);
  EXPECT_EQ(sc["period_amount"], 0);
  // The ticket sale of 5000 less the 1000 refunded; ticket money counts as paid although no order
  // used it.
  EXPECT_EQ(sc["period_paid"], 4000);
  EXPECT_EQ(sc["tickets"], json({{"issued", 10}, {"used", 0}, {"refunded", 2}, {"balance", 8}}));

  // An order across departments.
  const json sd = statement(d, "2026-11-01", "2026-11-30");
  EXPECT_EQ(sd["orders"][0]["dept_name"], "多个部门");
  EXPECT_EQ(sd["orders"][0]["paid"], 8000);  // from the stored results: nothing of 丁's is dated after the period
  // 15000 - 9000 = 6000. The 1000 that reached no order still lowers the customer's balance,
  // although the order shows 8000 paid.
  EXPECT_EQ(sd["closing_due"], 6000);
}

TEST_F(Reports, DepartmentStatement) {
  const json s = statement(d, "2026-11-01", "2026-11-30", x);
  EXPECT_EQ(s["dept"], json({{"id", x}, {"name", "后勤处"}}));
  // 2000 goods + 4000 deposits - 5000 paid = 1000. The money paid joins the department's own 3000
  // with the part of the central payment that went to its goods.
  expect_figures(s,
                 {{"opening_goods", 0},
                  {"opening_deposit", 0},
                  {"opening_paid", 0},
                  {"opening_due", 0},
                  {"opening_credit", 0},
                  {"period_opening", 0},
                  {"opening_credit_unit", 0},
                  {"period_amount", 2000},
                  {"period_deposit_add", 4000},  // 100.00 × 40.00 / 100.00 of the header's deposit
                  {"period_deposit", 4000},
                  {"period_paid", 5000},
                  {"period_paid_own", 3000},
                  {"period_paid_from_unit", 2000},  // the central 60.00 reached its goods
                  {"period_refunded", 0},
                  {"closing_due", 1000},
                  {"deposit_now", 4000}},
                 "后勤处");
  ASSERT_EQ(s["orders"].size(), 1u);
  // The order's figures are the department's share, not the whole order of 5 buckets and 15000.
  expect_figures(s["orders"][0], {{"qty", 2}, {"goods_amount", 2000}, {"deposit_amount", 4000}, {"receivable", 6000},
                                  {"paid", 5000}},
                 "后勤处's order");
  ASSERT_EQ(s["payments"].size(), 1u);  // the central payment is not the department's own
  EXPECT_EQ(s["payments"][0]["method"], "支付宝");
  EXPECT_EQ(s["payments"][0]["dept_name"], "后勤处");
  EXPECT_EQ(s["buckets"], json::parse(R"([{"container":"测试桶","dept_id":)" + std::to_string(x) +
                                      R"(,"dept_name":"后勤处","owed_qty":2,"stored_qty":0,"deposit_held":4000}])"));
  EXPECT_EQ(s["tickets"]["balance"], 0);

  const json sy = statement(d, "2026-11-01", "2026-11-30", y);
  // 3000 + 6000 - 3000 = 6000. 食堂 paid nothing itself: central money covered its goods but not its
  // deposit. With the 2000 for 后勤处, that uses 5000 of the 6000.
  expect_figures(sy, {{"period_amount", 3000}, {"period_deposit_add", 6000}, {"period_paid", 3000},
                      {"period_paid_own", 0}, {"closing_due", 6000}},
                 "食堂");
  // The departments add up to the customer's balance with its central 10.00 left over.
  EXPECT_EQ(s["closing_due"].get<long long>() + sy["closing_due"].get<long long>() - 1000,
            statement(d, "2026-11-01", "2026-11-30")["closing_due"].get<long long>());
}

// The statement with the period reaching past the last data closes on the receivables' total for every customer.
TEST_F(Reports, ClosingBalanceIsTheReceivablesTotal) {
  const json rows = get_data("/api/receivables");
  // Guards the loop below, which would pass on an empty list without making one comparison.
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    const long long id = row["customer_id"];
    // The period starts before the first entry, so the whole history falls inside it and nothing
    // comes in through the opening balance.
    EXPECT_EQ(statement(id, "2026-01-01", "2099-12-31")["closing_due"], row["total_due"]) << row["customer_name"];
  }
  // A credit must stay negative rather than be cut to 0. The fixed figure also catches both sides
  // being wrong in the same way.
  EXPECT_EQ(row_of(rows, "customer_id", b)["total_due"], -10000);
}

TEST_F(Reports, EdgeCases) {
  // A month with no business.
  const json empty = get_data("/api/report/monthly?month=2025-01");
  EXPECT_EQ(empty["summary"]["collected"], 0);
  // Even the opening debts are dated later, so nothing is owed yet.
  EXPECT_EQ(empty["summary"]["due_end"], 0);
  // November lists six methods. Here 支付宝 is gone, since it is inactive and took no money in this
  // month.
  EXPECT_EQ(empty["summary"]["by_method"].size(), 5u);
  for (const auto& mth : empty["summary"]["by_method"]) EXPECT_EQ(mth["amount"], 0);
  for (const char* list : {"daily", "customers", "products", "open_orders"}) EXPECT_EQ(empty[list], json::array());
  EXPECT_EQ(empty["summary"]["labor_hours"], 0.0);

  // 100.00 of goods and a 20.00 container, 120.00 paid: 0 while the container is out, −20.00 once it is back, and
  // 0 again for a customer who keeps it and is paid the 20.00 in cash.
  const long long f = customer("己店"), g = customer("庚店");
  // Both customers start alike, with 10000 + 2000 due and 12000 paid. Only the next step differs:
  // 己 brings the bucket back, 庚 gets the cash.
  for (long long who : {f, g}) {
    const long long id = order(who, "2026-12-01", {order_line(big, 1)});
    ok(server->post("/api/payments",
                    {{"customer_id", who}, {"day", "2026-12-01"}, {"order_id", id}, {"amount", 12000}}, boss));
  }
  ok(server->post("/api/outbound/return-bucket",
                  {{"customer_id", f}, {"container", "测试桶"}, {"qty", 1}, {"day", "2026-12-02"}}, boss));
  ok(server->post("/api/buckets/deposit-refund",
                  {{"customer_id", g}, {"container", "测试桶"}, {"amount", 2000}, {"day", "2026-12-02"}}, boss));
  // to is the last day of the statement, so each customer is seen both before and after the step
  // of 2026-12-02.
  struct Case {
    long long customer;
    const char* to;
    long long closing;
  };
  // 己 goes from 0 to 10000 - 12000 = -2000 as the deposit falls away. 庚 stays at 0, because the
  // deposit drops by 2000 while the 2000 paid out is added back.
  for (const Case& k : {Case{f, "2026-12-01", 0}, Case{f, "2026-12-02", -2000}, Case{g, "2026-12-01", 0},
                        Case{g, "2026-12-02", 0}})
    EXPECT_EQ(statement(k.customer, "2026-12-01", k.to)["closing_due"], k.closing) << k.customer << " " << k.to;

  // A null detail means that only the status is checked.
  struct Refusal {
    std::string path;
    int status;
    const char* detail;
  };
  // x belongs to 丁, so asking for it under 甲 must fail even though both ids exist. A day that is
  // not in the calendar gets 422, while a malformed month gets 400, from the export as well.
  const Refusal refusals[] = {
      {"/api/report/monthly?month=2026-13", 400, "月份格式应为 YYYY-MM"},
      {"/api/report/monthly?month=2026", 400, "月份格式应为 YYYY-MM"},
      {"/api/report/monthly/export?month=abcdefg", 400, "月份格式应为 YYYY-MM"},
      {"/api/report/statement?customer_id=999999", 404, "客户不存在"},
      {"/api/report/statement?customer_id=" + std::to_string(a) + "&dept_id=" + std::to_string(x), 400,
       "部门不属于这个客户"},
      {"/api/report/statement?customer_id=" + std::to_string(a) + "&from=2026-02-30", 422, nullptr},
  };
  for (const auto& r : refusals) {
    auto got = server->get(r.path, boss);
    EXPECT_EQ(got.status, r.status) << r.path << ": " << got.text;
    if (r.detail) {
      EXPECT_EQ(got.body["detail"], r.detail) << r.path;
    }
  }
  // The warehouse account holds no report permission.
  EXPECT_EQ(server->get("/api/report/monthly", warehouse).status, 403);
  EXPECT_EQ(server->get("/api/report/statement?customer_id=" + std::to_string(a), warehouse).status, 403);
}

TEST_F(Reports, MonthlyWorkbook) {
  auto r = server->get("/api/report/monthly/export?month=2026-11", boss);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // Sent as %E6%9C%88%E6%8A%A5 after UTF-8''; the client library decodes escapes in header values.
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"monthly_2026-11.xlsx\"; filename*=UTF-8''月报_2026-11.xlsx");
  // An xlsx file is a zip archive, which begins with PK. The cells themselves are not checked
  // here.
  EXPECT_EQ(r.text.substr(0, 2), "PK");
}

}  // namespace
