// Demand orders: the ordering rules run straight on the server's database file (what the link page and the order
// station will call), and the staff's list, ship, reject and link-token endpoints over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/db/db.h"
#include "core/http/validate.h"
#include "core/services/demand.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/text.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;
namespace sv = pellory::services;

namespace {

// The tests share one server and one database file, so committed rows outlive the test that wrote
// them. That is why the tests book customers under phone numbers of their own, and why totals are
// compared with a count taken earlier in the same test.
class Demand : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    // Must come first: it opens the server's database file for this process, and the writer
    // session on the next line works on that file.
    start_store();
    db::Session s = db::Session::writer();
    // The deposit of 2000 is given to all products but charged only on returnable ones, as the
    // receivable worked out in the Ship test shows.
    auto product = [&](const char* name, const char* unit, int returnable, long long price, int active) {
      return insert_row(s, "product", {{"name", name}, {"alias", "别名"}, {"container", "测试桶"}, {"unit", unit},
                                       {"is_returnable", returnable}, {"default_deposit", 2000},
                                       {"standard_price", price}, {"active", active}});
    };
    water = product("测试桶水", "桶", 1, 1000, 1);
    bottles = product("测试瓶水", "箱", 0, 3000, 1);
    retired = product("停用水", "桶", 0, 500, 0);
    // Amounts are in hundredths, so one piece at 20000 is exactly 200.00 and one at 20001 is the
    // smallest amount above it. NewCustomerFlag uses the pair to pin down both sides of the limit.
    at_limit = product("整两百", "件", 0, 20000, 1);
    over_limit = product("两百零一分", "件", 0, 20001, 1);
    // Shipping needs stock, so the active products get 1000 each. The retired one gets none, as it
    // is only used to be refused.
    sv::move_stock(s, water, 1000, "adjust");
    sv::move_stock(s, bottles, 1000, "adjust");
    sv::move_stock(s, at_limit, 1000, "adjust");
    sv::move_stock(s, over_limit, 1000, "adjust");
    s.commit();
  }

  // A customer written straight into the database; an empty phone is stored as NULL.
  static long long customer(const std::string& name, const std::string& phone, int active = 1) {
    return insert_row("customer", {{"name", name}, {"phone", phone.empty() ? json(nullptr) : json(phone)},
                                   {"region", "东区"}, {"active", active}});
  }
  // Commits before returning, so that requests sent to the server afterwards find the order. A
  // rule that refuses throws out of here and nothing is committed.
  static sv::DemandOrder place(long long cust, std::vector<sv::DemandLineIn> lines) {
    db::Session s = db::Session::writer();
    auto d = sv::create_demand(s, cust, lines, std::nullopt, "link", http::checked_money);
    s.commit();
    return d;
  }
  // A demand order written as a row, for customers the rules would refuse (no phone).
  static long long raw_demand(long long cust, long long product, long long qty) {
    db::Session s = db::Session::writer();
    // The number is drawn in the same session as the insert, so number and row are committed
    // together.
    std::string no = sv::next_no(s, "demand_order", "order_no", "DO", sv::today());
    auto q = s.prepare("INSERT INTO demand_order (order_no, day, customer_id, items) VALUES (?, ?, ?, ?)");
    q.bind(1, no);
    q.bind(2, sv::today());
    q.bind(3, static_cast<int64_t>(cust));
    // Builds the items text by hand with only an id and a quantity, for example [{"product_id": 1,
    // "qty": 1}]. Name, unit, price and amount are left out, so such an order suits tests that do
    // not read them.
    q.bind(4, R"([{"product_id": )" + std::to_string(product) + R"(, "qty": )" + std::to_string(qty) + "}]");
    q.exec();
    long long id = s.last_id();
    s.commit();
    return id;
  }
  // Asks for a single entry and relies on the newest coming first. Call it before any other
  // audited request, or that request's entry is returned instead.
  static json last_audit() { return server->get("/api/system/audit?limit=1", boss).body["data"][0]; }
  // Returns null when the order is not in the list, which the tests also use to show that a filter
  // left it out. The query is appended as it is, so it has to bring its own question mark.
  static json listed(long long id, const std::string& query = "") {
    const json rows = server->get("/api/orders" + query, boss).body["data"];
    for (const auto& row : rows)
      if (row["id"] == id) return row;
    return nullptr;
  }
  static std::string path(long long id, const char* tail) { return "/api/orders/" + std::to_string(id) + tail; }

  static long long water, bottles, retired, at_limit, over_limit;
};
// The ids are declared in the class without inline, so they need this one definition;
// SetUpTestSuite fills them before the first test.
long long Demand::water, Demand::bottles, Demand::retired, Demand::at_limit, Demand::over_limit;

// Runs the call and compares the status and text of the rule error it throws. Coming back normally
// is recorded as a failure, and an exception of another type is not caught here, so it fails the
// test through the test framework.
void expect_rule(const std::function<void()>& f, int status, const std::string& text, const std::string& what) {
  try {
    f();
    ADD_FAILURE() << what << ": no refusal";
  } catch (const sv::OrderRuleError& e) {
    EXPECT_EQ(e.status, status) << what;
    EXPECT_EQ(e.detail, text) << what;
  }
}

}  // namespace

// Every refusal of the ordering rules, each inside a transaction that is then dropped, so none leaves an order.
TEST_F(Demand, CreateDemandRefusals) {
  const long long plain = customer("规则客", "13800000001");
  // Two blanks are not an empty string, so customer() stores them as they are instead of NULL. The
  // rule is thus shown to treat a blank phone as no phone at all.
  const long long no_phone = customer("没手机", "  ");
  const long long barred = customer("被拉黑", "13800000002");
  const long long busy = customer("勤快客", "13800000003");
  {
    // The block ends this write session before the orders below are placed. SQLite allows one
    // writer at a time, so a session kept open could hold up both place() and the server. The
    // commit also leaves this phone barred for later tests, and Reject counts on finding it in the
    // list.
    db::Session s = db::Session::writer();
    sv::blacklist_add(s, "13800000002");
    s.commit();
  }
  // Five orders are placed and the first two rejected, which leaves three waiting. If rejected
  // orders did not count, the sixth would be only the fourth of the day and would pass.
  for (int i = 0; i < 5; ++i) {
    auto d = place(busy, {{water, 1}});
    if (i < 2) server->post(path(d.id, "/reject"), json::object(), boss);  // rejected orders still count
  }
  // An id well past the few products inserted above, so no product has it.
  const std::string missing = std::to_string(retired + 1000);
  // Apart from the fault being tested, each case is otherwise acceptable, so the expected text can
  // come from one rule only. Two cases put a good line before the bad one, which shows that
  // checking goes on past the first line.
  struct Case {
    const char* what;
    long long cust;
    std::vector<sv::DemandLineIn> lines;
    int status;
    std::string text;
  } cases[] = {
      {"empty", plain, {}, 400, "至少一行要订的产品"},
      {"no phone", no_phone, {{water, 1}}, 400, "档案里没手机号，联系门店补一下再下单"},
      {"barred", barred, {{water, 1}}, 403, "这个手机号已被门店限制下单，请联系门店"},
      {"sixth today", busy, {{water, 1}}, 429, "今天下单太频繁了，有急用请直接联系门店"},
      {"qty 0", plain, {{water, 2}, {bottles, 0}}, 400, "订货数量必须大于 0"},
      {"qty below 0", plain, {{water, -1}}, 400, "订货数量必须大于 0"},
      {"inactive", plain, {{water, 1}, {retired, 1}}, 400, "产品（id " + std::to_string(retired) + "）不存在或已停用"},
      {"missing", plain, {{retired + 1000, 1}}, 400, "产品（id " + missing + "）不存在或已停用"},
  };
  // Taken after the busy customer's five orders, so only an order left behind by a refused case
  // could change it.
  const long long before = count("SELECT count(*) FROM demand_order");
  for (const auto& c : cases) {
    db::Session s = db::Session::writer();
    expect_rule([&] { sv::create_demand(s, c.cust, c.lines, "备注", "link", http::checked_money); }, c.status, c.text,
                c.what);
  }
  EXPECT_EQ(count("SELECT count(*) FROM demand_order"), before);
}

// Lines of one product merge where it first appeared, at the customer's special price, stored byte for byte with
// the product's name (not its alias) as plain UTF-8.
TEST_F(Demand, CreateDemandMergesAndStoresLines) {
  // The phone is stored with blanks around it, and the order is still accepted.
  const long long c = customer("合并客", " 13800000010 ");
  {
    db::Session s = db::Session::writer();
    // The special price of 800 undercuts the standard 1000 for water. Bottles have no such row and
    // keep their standard 3000.
    auto q = s.prepare("INSERT INTO customer_price (customer_id, product_id, price) VALUES (?, ?, 800)");
    q.bind(1, static_cast<int64_t>(c));
    q.bind(2, static_cast<int64_t>(water));
    q.exec();
    s.commit();
  }
  db::Session s = db::Session::writer();
  // Water comes to 2 + 3 = 5 at 800, which is 4000, and stays in first place; one box of bottles
  // adds 3000, for a total of 7000. The remark is expected without its surrounding blanks.
  auto d = sv::create_demand(s, c, {{water, 2}, {bottles, 1}, {water, 3}}, "  放门口  ", "hub", http::checked_money);
  // The checks below read through sessions of their own, which see the order only once it is
  // committed.
  s.commit();
  const std::string w = std::to_string(water), b = std::to_string(bottles);
  // Compared as text and not as parsed JSON, so key order and the blank after each colon and comma
  // matter too.
  const std::string expected = "[{\"product_id\": " + w +
                               ", \"product_name\": \"测试桶水\", \"unit\": \"桶\", \"qty\": 5, \"price\": 800, "
                               "\"amount\": 4000}, {\"product_id\": " + b +
                               ", \"product_name\": \"测试瓶水\", \"unit\": \"箱\", \"qty\": 1, \"price\": 3000, "
                               "\"amount\": 3000}]";
  const std::string id = std::to_string(d.id);
  EXPECT_EQ(cell("SELECT items FROM demand_order WHERE id = " + id), expected);
  EXPECT_EQ(cell("SELECT goods_amount || '|' || remark || '|' || source || '|' || status || '|' || over_limit "
                 "FROM demand_order WHERE id = " + id),
            "7000|放门口|hub|PENDING|0");
  const std::string day = sv::today();
  // Takes year, month and day out of the date text and skips the separators at positions 4 and 7,
  // so 2024-03-05 gives DO20240305. That is 10 characters, and the total of 14 leaves 4 for the
  // running part.
  EXPECT_EQ(d.order_no.substr(0, 10), "DO" + day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2));
  EXPECT_EQ(d.order_no.size(), 14u);
}

// A new customer's order is flagged strictly above 200.00; a customer whose only orders are void is still new,
// one with a standing order is not.
TEST_F(Demand, NewCustomerFlag) {
  const long long c = customer("新客", "13800000020");
  // At exactly 200.00 the order is not flagged. It also does not end the customer's newness, since
  // the next order, one hundredth dearer, is flagged although this one exists.
  EXPECT_FALSE(place(c, {{at_limit, 1}}).over_limit);
  auto flagged = place(c, {{over_limit, 1}});
  EXPECT_TRUE(flagged.over_limit);
  json row = listed(flagged.id, "?status=PENDING");
  EXPECT_EQ(row["is_new"], 1);
  EXPECT_EQ(row["over_limit"], 1);

  // Shipping creates the outbound order that ends newness. The same amount that was flagged before
  // then passes without a flag.
  auto shipped = server->post(path(flagged.id, "/ship"), {{"driver", "老周"}}, boss);
  ASSERT_EQ(shipped.status, 200) << shipped.text;
  EXPECT_EQ(listed(flagged.id)["is_new"], 0);
  EXPECT_FALSE(place(c, {{over_limit, 1}}).over_limit);

  // Voiding the customer's only outbound order makes them new again, so is_new on this one demand
  // order goes from 1 to 0 and back to 1.
  auto voided = server->post("/api/outbound/" + shipped.body["data"]["id"].dump() + "/void", json::object(), boss);
  ASSERT_EQ(voided.status, 200) << voided.text;
  EXPECT_EQ(listed(flagged.id)["is_new"], 1);
  EXPECT_EQ(listed(flagged.id)["over_limit"], 1);
}

TEST_F(Demand, EnsureCustomer) {
  const long long old = customer("老主顾", "13800000030");
  const long long gone = customer("停用客", "13800000031", 0);
  // The whole test runs in this session and never commits it. The phone barred here and the new
  // customer therefore vanish at the end, which keeps the exact blacklist expected by Reject
  // intact.
  db::Session s = db::Session::writer();
  sv::blacklist_add(s, "13800000032");
  // The three malformed phones have 10 digits, 12 digits, and 11 digits starting with 2. The last
  // case has blanks around a barred number, which shows that the phone is trimmed before it is
  // looked up in the list.
  for (const auto& [name, phone, status, text] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"  ", "13800000033", 400, "请填称呼"},
           {"甲", "1380000003", 400, "手机号要 11 位、1 开头"},
           {"甲", "138000000333", 400, "手机号要 11 位、1 开头"},
           {"甲", "23800000033", 400, "手机号要 11 位、1 开头"},
           {"甲", " 13800000032 ", 403, "这个手机号已被门店限制下单，请联系门店"}})
    expect_rule([&] { sv::ensure_customer(s, name, phone, std::nullopt); }, status, text, phone);

  // The trimmed phone decides the match, and the stored name wins over the one typed in. The row
  // was written without a link token, so the 32 characters come from this call.
  auto matched = sv::ensure_customer(s, "别的名字", " 13800000030 ", "新地址");
  EXPECT_TRUE(matched.matched);
  EXPECT_EQ(matched.customer.id, old);
  EXPECT_EQ(matched.customer.name, "老主顾");
  EXPECT_EQ(matched.customer.link_token.size(), 32u);

  // Counted in the open session, the same one that will add the customer. The new code follows
  // from it: with 7 rows already there, the next customer gets C0008.
  const long long rows = [&] {
    auto q = s.prepare("SELECT count(*) FROM customer");
    q.executeStep();
    return q.getColumn(0).getInt64();
  }();
  // This phone belongs to an inactive customer, who is not matched: a second row with the same
  // phone is created. The name is trimmed and a blank address becomes no address.
  auto fresh = sv::ensure_customer(s, " 新来的 ", "13800000031", " ");
  EXPECT_FALSE(fresh.matched);
  EXPECT_NE(fresh.customer.id, gone);
  EXPECT_EQ(fresh.customer.name, "新来的");
  EXPECT_EQ(fresh.customer.address, std::nullopt);
  EXPECT_EQ(fresh.customer.code, "C" + text::zero_pad(rows + 1, 4));
  // Read back in the same session, because the new row is not committed and other sessions cannot
  // see it.
  auto q = s.prepare("SELECT ctype, settle_type, link_token FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(fresh.customer.id));
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "零售");
  EXPECT_EQ(q.getColumn(1).getString(), "现结");
  EXPECT_EQ(q.getColumn(2).getString(), fresh.customer.link_token);
}

TEST_F(Demand, BlacklistSetting) {
  // Never committed, so the damaged setting and the extra phone do not reach the tests that
  // follow.
  db::Session s = db::Session::writer();
  // Puts unreadable text in the setting whether or not the key exists yet. It must read as an
  // empty list, and the first add must replace it with a proper one.
  s.exec("INSERT INTO app_setting (key, value) VALUES ('link_blacklist', 'not json') "
         "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  EXPECT_TRUE(sv::blacklist(s).empty());
  sv::blacklist_add(s, "13900000000");
  // Adding the same phone again must leave a single entry.
  sv::blacklist_add(s, "13900000000");
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = 'link_blacklist'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), R"(["13900000000"])");
}

// Shipping: its refusals leave the demand order waiting; a refusal of the order core is passed back unchanged;
// a shipped order cannot be shipped or rejected again.
TEST_F(Demand, Ship) {
  const long long c = customer("派送客", "13800000040");
  auto d = place(c, {{water, 3}, {bottles, 2}});
  const auto outbound_before = count("SELECT count(*) FROM outbound_order");
  // The reader session ends with the lambda, so it is not held open across the requests below.
  const long long stock_before = [&] {
    db::Session s = db::Session::reader();
    return sv::stock_balance(s, water);
  }();
  // The order comes to 3 × (1000 + 2000 deposit) + 2 × 3000 = 15000, the ￥150.00 named in the last
  // refusal. A payment of 100000 is therefore too much, while the 1000 paid further down is an
  // accepted part payment.
  struct Case {
    std::string p;
    json body;
    int status;
    std::string detail;
  } refusals[] = {
      {path(d.id + 100000, "/ship"), {{"driver", "老周"}}, 404, "需求单不存在"},
      {path(d.id, "/ship"), {{"driver", "  "}}, 400, "送货人没填"},
      {path(d.id, "/ship"), {{"driver", "老周"}, {"paid_amount", -1}}, 400, "收款金额不能为负"},
      {path(d.id, "/ship"), {{"driver", "老周"}, {"paid_amount", 100000}}, 400, "本单应收 ￥150.00，实收不能超过应收；多收请单独做预收"},
  };
  for (const auto& r : refusals) {
    auto a = server->post(r.p, r.body, boss);
    EXPECT_EQ(a.status, r.status) << r.body.dump() << a.text;
    EXPECT_EQ(a.body["detail"], r.detail) << r.body.dump();
  }
  // Checked after all refusals together: none of them may have created an outbound order or moved
  // the demand order out of waiting.
  EXPECT_EQ(count("SELECT count(*) FROM outbound_order"), outbound_before);
  EXPECT_EQ(listed(d.id)["status"], "PENDING");

  auto a = server->post(path(d.id, "/ship"), {{"driver", " 老周 "}, {"paid_amount", 1000}, {"pay_method", "微信"}}, boss);
  ASSERT_EQ(a.status, 200) << a.text;
  const std::string no = a.body["data"]["order_no"];
  EXPECT_EQ(a.body["message"], "已派送，出库单 " + no);
  EXPECT_EQ(a.body["data"]["paid"], 1000);
  const std::string oid = a.body["data"]["id"].dump();
  // The remark carries the demand order's number, which ConcurrentShipsMakeOneOrder uses to find
  // its outbound orders. The driver is trimmed, the region is the customer's, and the deposit is
  // charged on the returnable water only.
  EXPECT_EQ(cell("SELECT remark || '|' || driver || '|' || region || '|' || receivable FROM outbound_order WHERE id = " +
                 oid),
            "需求单 " + d.order_no + "|老周|东区|" + std::to_string(3 * (1000 + 2000) + 2 * 3000));
  EXPECT_EQ(cell("SELECT method FROM payment WHERE order_id = " + oid), "微信");
  {
    db::Session s = db::Session::reader();
    EXPECT_EQ(sv::stock_balance(s, water), stock_before - 3);
  }
  json row = listed(d.id);
  EXPECT_EQ(row["status"], "CONFIRMED");
  EXPECT_EQ(row["confirmed_order_id"].dump(), oid);
  EXPECT_EQ(row["confirmed_order_no"], no);
  EXPECT_EQ(row["confirmed_by"], "老板");
  EXPECT_NE(cell("SELECT confirmed_at FROM demand_order WHERE id = " + std::to_string(d.id)), "<null>");
  json audit = last_audit();
  EXPECT_EQ(audit["username"], "admin");
  EXPECT_EQ(audit["action"], "需求单派送");
  EXPECT_EQ(audit["target"], "demand_order");
  EXPECT_EQ(audit["row_id"], d.id);
  EXPECT_EQ(audit["detail"], d.order_no + " → 出库 " + no);

  // The same body goes to both endpoints, since the status check has to refuse either one with the
  // same text.
  for (const char* tail : {"/ship", "/reject"}) {
    auto again = server->post(path(d.id, tail), {{"driver", "老周"}}, boss);
    EXPECT_EQ(again.status, 400) << tail;
    EXPECT_EQ(again.body["detail"], "这张需求单已处理过") << tail;
  }

  // Stock short: the core's refusal comes back unchanged and the demand order still waits.
  auto big = place(c, {{bottles, 100000}});
  // Placing the order for 100000 boxes succeeded although at most 1000 are in stock, so stock is
  // checked at shipping and not when ordering.
  auto short_stock = server->post(path(big.id, "/ship"), {{"driver", "老周"}}, boss);
  EXPECT_EQ(short_stock.status, 400);
  // Searching backwards from position 0 tests whether the text starts with these words; what
  // follows them is left open.
  EXPECT_EQ(short_stock.body["detail"].get<std::string>().rfind("测试瓶水 库存不足", 0), 0u) << short_stock.text;
  EXPECT_EQ(listed(big.id)["status"], "PENDING");
}

// Rejecting, with and without barring the phone; a customer without a phone is rejected and nobody is barred.
TEST_F(Demand, Reject) {
  const long long with_phone = customer("拒单客", "13800000050");
  const long long no_phone = customer("无号客", "");
  // All three orders are made while the array is filled, before the first rejection is sent.
  // Placing one for this customer after the second case would fail, because that case bars the
  // phone. The customer without a phone needs raw_demand, as the ordering rules would refuse them.
  struct Case {
    long long id;
    json body;
    std::string message, action, reason;
  } cases[] = {
      {place(with_phone, {{water, 1}}).id, {{"reason", "  没货了 "}}, "已拒绝", "需求单拒绝", "没货了"},
      {place(with_phone, {{water, 1}}).id, {{"reason", ""}, {"block", true}}, "已拒绝并拉黑 13800000050",
       "需求单拒绝（拉黑）", "<null>"},
      {raw_demand(no_phone, water, 1), {{"block", true}}, "已拒绝（这个客户没手机号，拉不了黑）", "需求单拒绝（拉黑）",
       "<null>"},
  };
  for (const auto& c : cases) {
    auto a = server->post(path(c.id, "/reject"), c.body, boss);
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body["message"], c.message);
    EXPECT_EQ(a.body["data"], json({{"status", "REJECTED"}}));
    const std::string id = std::to_string(c.id);
    EXPECT_EQ(cell("SELECT status FROM demand_order WHERE id = " + id), "REJECTED");
    // An empty reason and a missing one both end up as NULL, which cell() reports as "<null>".
    EXPECT_EQ(cell("SELECT reject_reason FROM demand_order WHERE id = " + id), c.reason);
    json audit = last_audit();
    EXPECT_EQ(audit["action"], c.action);
    EXPECT_EQ(audit["row_id"], c.id);
    EXPECT_EQ(audit["detail"], cell("SELECT order_no FROM demand_order WHERE id = " + id));
  }
  // The exact list depends on the rest of the suite: the first phone was committed by
  // CreateDemandRefusals, which has to run before this test, and the ones added in EnsureCustomer
  // and BlacklistSetting were dropped with their sessions.
  EXPECT_EQ(cell("SELECT value FROM app_setting WHERE key = 'link_blacklist'"), R"(["13800000002", "13800000050"])");
  EXPECT_EQ(server->post(path(999999, "/reject"), json::object(), boss).body["detail"], "需求单不存在");
  // Opened only after the last request, so that this write session does not hold up the server.
  db::Session s = db::Session::writer();
  expect_rule([&] { sv::create_demand(s, with_phone, {{water, 1}}, std::nullopt, "link", http::checked_money); }, 403,
              "这个手机号已被门店限制下单，请联系门店", "barred after rejecting");
}

// The unfiltered list runs by status text, then newest first; a status filter keeps only that status.
TEST_F(Demand, List) {
  const long long c = customer("列表客", "13800000060");
  auto first = place(c, {{water, 1}});
  auto second = place(c, {{bottles, 2}});
  server->post(path(first.id, "/reject"), json::object(), boss);
  auto all = server->get("/api/orders", boss).body["data"];
  // The empty start value sorts before any status and equals none, so the id comparison is skipped
  // for the first row and again whenever the status changes. Within one status the ids have to
  // fall, since a newer order has a higher id.
  std::string last_status;
  long long last_id = 0;
  for (const auto& row : all) {
    const std::string st = row["status"];
    EXPECT_LE(last_status, st);
    if (st == last_status) {
      EXPECT_LT(row["id"].get<long long>(), last_id);
    }
    last_status = st;
    last_id = row["id"];
  }
  const json pending = server->get("/api/orders?status=PENDING", boss).body["data"];
  for (const auto& row : pending) EXPECT_EQ(row["status"], "PENDING");
  // The loop above would also pass on an empty list, so this makes sure that a waiting order
  // really is in it.
  json row = listed(second.id, "?status=PENDING");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["customer_name"], "列表客");
  EXPECT_EQ(row["phone"], "13800000060");
  EXPECT_EQ(row["confirmed_order_no"], nullptr);
  EXPECT_EQ(row["received_at"], "");
  // Sixteen characters is the length of a date with the time to the minute, such as 2024-03-05
  // 09:30.
  EXPECT_EQ(row["created_at"].get<std::string>().size(), 16u);
  EXPECT_EQ(row["items"][0]["product_name"], "测试瓶水");
  EXPECT_EQ(row["items"][0]["amount"], 6000);
  EXPECT_EQ(listed(first.id, "?status=PENDING"), nullptr);
}

// Link tokens: the boss shows, issues and revokes; the permission check comes before the boss rule.
TEST_F(Demand, LinkTokens) {
  const long long c = customer("令牌客", "13800000070");
  const long long off = customer("停用令牌客", "13800000071", 0);
  const std::string p = "/api/orders/link-token/" + std::to_string(c);
  auto shown = server->get(p, boss);
  ASSERT_EQ(shown.status, 200) << shown.text;
  EXPECT_EQ(shown.body["data"], json({{"token", nullptr}, {"enabled", false}, {"customer", "令牌客"}, {"active", 1}}));

  auto issued = server->post(p, json::object(), boss);
  ASSERT_EQ(issued.status, 200);
  EXPECT_EQ(issued.body["message"], "令牌已生成");
  const std::string token = issued.body["data"]["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(last_audit()["action"], "签发对接令牌");
  EXPECT_EQ(last_audit()["detail"], "令牌客");
  // Issuing again replaces the token, and the next read must return the new one.
  auto reissued = server->post(p, json::object(), boss);
  EXPECT_NE(reissued.body["data"]["token"], token);
  EXPECT_EQ(server->get(p, boss).body["data"]["token"], reissued.body["data"]["token"]);
  EXPECT_EQ(server->get(p, boss).body["data"]["enabled"], true);

  auto revoked = server->call("DELETE", p, nullptr, boss);
  EXPECT_EQ(revoked.body["message"], "令牌已吊销，对方将无法再接入");
  EXPECT_EQ(revoked.body["data"], json({{"token", nullptr}}));
  EXPECT_EQ(cell("SELECT link_token FROM customer WHERE id = " + std::to_string(c)), "<null>");
  EXPECT_EQ(last_audit()["action"], "吊销对接令牌");
  EXPECT_EQ(last_audit()["row_id"], c);

  const std::string off_path = "/api/orders/link-token/" + std::to_string(off);
  // A customer who is inactive cannot be given a token, but revoking and viewing still work. The
  // revoke succeeds even though there is no token to take away.
  auto refused = server->post(off_path, json::object(), boss);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["detail"], "客户已停用，先启用再签发令牌");
  EXPECT_EQ(server->call("DELETE", off_path, nullptr, boss).status, 200);
  EXPECT_EQ(server->get(off_path, boss).body["data"]["active"], 0);
  for (const char* method : {"GET", "POST", "DELETE"}) {
    // Wrapping one side in std::string compares the characters; two plain pointers would compare
    // addresses. Only POST gets a JSON object as its body.
    auto a = server->call(method, "/api/orders/link-token/999999", method == std::string("POST") ? json::object() : json(),
                          boss);
    EXPECT_EQ(a.status, 404) << method;
    EXPECT_EQ(a.body["detail"], "客户不存在") << method;
  }

  for (const auto& [user, weight] : {std::pair{"shenji", "audit"}, std::pair{"dianyuan", "high"}})
    ASSERT_EQ(server->post("/api/auth/users",
                           {{"username", user}, {"password", "secret1"}, {"display_name", user}, {"weight", weight}},
                           boss)
                  .status,
              200);
  const std::string auditor = server->login("shenji", "secret1"), clerk = server->login("dianyuan", "secret1");
  // The two texts tell which check refused. The audit account's writes stop at the read-only
  // check, while its GET gets past that and meets the boss rule. The clerk may write in general,
  // so all three methods end at the boss rule.
  struct Case {
    std::string token, method;
    std::string detail;
  } cases[] = {
      {auditor, "GET", "仅老板可管理对接令牌"},      {auditor, "POST", "审计账号只读，不能修改"},
      {auditor, "DELETE", "审计账号只读，不能修改"}, {clerk, "GET", "仅老板可管理对接令牌"},
      {clerk, "POST", "仅老板可管理对接令牌"},      {clerk, "DELETE", "仅老板可管理对接令牌"},
  };
  for (const auto& k : cases) {
    auto a = server->call(k.method, p, k.method == "POST" ? json::object() : json(), k.token);
    EXPECT_EQ(a.status, 403) << k.method;
    EXPECT_EQ(a.body["detail"], k.detail) << k.method;
  }
  // The token was revoked earlier in this test, so a value here would mean that a refused POST had
  // issued one after all.
  EXPECT_EQ(cell("SELECT link_token FROM customer WHERE id = " + std::to_string(c)), "<null>");
}

// Ten ship requests at once for one demand order: one outbound order, nine "already handled".
TEST_F(Demand, ConcurrentShipsMakeOneOrder) {
  const long long c = customer("抢单客", "13800000080");
  auto d = place(c, {{water, 2}});
  // Atomic because ten threads add to them. An answer that is neither success nor the expected
  // refusal is counted in neither, so the totals of 1 and 9 also rule out other errors.
  std::atomic<int> ok{0}, handled{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      auto a = server->post(path(d.id, "/ship"), {{"driver", "老周"}}, boss);
      if (a.status == 200) ++ok;
      else if (a.status == 400 && a.body["detail"] == "这张需求单已处理过") ++handled;
    });
  // The threads use the order and the counters by reference, so all of them must finish before the
  // totals are read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(handled.load(), 9);
  // Looks at the stored rows as well as the answers, so a second outbound order or audit entry
  // would show even if its request had reported a refusal.
  EXPECT_EQ(count("SELECT count(*) FROM outbound_order WHERE remark = '需求单 " + d.order_no + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = '需求单派送' AND row_id = " + std::to_string(d.id)), 1);
}

TEST_F(Demand, LanAddress) {
  auto a = server->get("/api/system/address", boss);
  ASSERT_EQ(a.status, 200);
  const std::string url = a.body["data"]["lan_url"];
  EXPECT_EQ(url.rfind("http://", 0), 0u);
  // Cuts off as many characters as the port has digits, plus one for the colon: for port 8080 the
  // last five must be ":8080".
  EXPECT_EQ(url.substr(url.size() - std::to_string(server->port()).size() - 1), ":" + std::to_string(server->port()));
  EXPECT_EQ(server->get("/api/system/address").status, 401);
}
