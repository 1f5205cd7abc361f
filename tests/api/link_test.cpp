// The link channel over real HTTP: the token check ahead of everything, registration and the two ways it refuses a
// customer the boss handles by hand, the catalogue, demand orders from placing to receipt, and the balances the
// customer reads next to the shop's own receivables.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/services/demand.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;
namespace sv = pellory::services;

namespace {

class Link : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    // The suite registers and calls far more often than a phone would; LinkLimits holds the limits to account.
    start_store({{"KF_LIMITS", "register_per_address=1000/600,link_token=1000/1"}});
    db::Session s = db::Session::writer();
    auto product = [&](const char* name, const char* alias, int returnable, long long price, int upc, int sort,
                       int active) {
      return insert_row(s, "product", {{"name", name}, {"alias", alias}, {"spec", "17L"}, {"container", "测试桶"},
                                       {"unit", "桶"}, {"units_per_case", upc}, {"is_returnable", returnable},
                                       {"default_deposit", 2000}, {"standard_price", price}, {"sort_order", sort},
                                       {"active", active}});
    };
    // Sorted ahead of the seeded products, so the catalogue starts with them.
    water = product("测试桶水", "好水", 1, 1000, 0, -3, 1);
    bottles = product("测试瓶水", "", 0, 3000, 24, -2, 1);
    retired = product("停用水", "", 0, 500, 1, -1, 0);
    sv::move_stock(s, water, 100, "adjust");
    sv::move_stock(s, bottles, 7, "adjust");
    s.commit();
  }

  static Answer link(const std::string& method, const std::string& path, const std::string& token,
                     const json& body = nullptr) {
    return server->call(method, path, body, "", {{"X-Link-Token", token}});
  }
  // Registers a new customer and returns its token.
  static std::string enrol(const std::string& name, const std::string& phone) {
    auto a = server->post("/api/link/register", {{"name", name}, {"phone", phone}, {"address", "一号楼"}});
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["token"].get<std::string>();
  }
  static long long id_of(const std::string& token) {
    return link("POST", "/api/link/handshake", token).body["data"]["customer_id"].get<long long>();
  }
  static json last_audit() { return server->get("/api/system/audit?limit=1", boss).body["data"][0]; }
  static std::string customer_path(long long id) { return "/api/orders/link-token/" + std::to_string(id); }
  static long long demand_id(const std::string& order_no) {
    return count("SELECT id FROM demand_order WHERE order_no = '" + order_no + "'");
  }
  static Answer ship(const std::string& order_no) {
    return server->post("/api/orders/" + std::to_string(demand_id(order_no)) + "/ship", {{"driver", "小王"}}, boss);
  }

  static long long water, bottles, retired;
};
long long Link::water, Link::bottles, Link::retired;

}  // namespace

// Every route but registration asks for the token first: a bad or missing token is a 401 even when the body is
// broken too, and only a good token gets as far as the body's 422.
TEST_F(Link, TokenComesBeforeEverythingElse) {
  const std::string good = enrol("令牌甲", "13900000001");
  const std::string off = enrol("停用乙", "13900000002");
  exec("UPDATE customer SET active = 0 WHERE id = " + std::to_string(id_of(off)));
  const std::string cut = enrol("吊销丙", "13900000003");
  ASSERT_EQ(server->call("DELETE", customer_path(id_of(cut)), nullptr, boss).status, 200);

  const json broken = {{"items", "abc"}};
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/link/handshake"},          {"GET", "/api/link/catalog"},
      {"GET", "/api/link/ledger"},              {"POST", "/api/link/demand-orders"},
      {"GET", "/api/link/demand-orders"},       {"GET", "/api/link/demand-orders/DO202601010001"},
      {"POST", "/api/link/demand-orders/DO202601010001/receive"},
  };
  struct Case {
    std::string header;
    std::string detail;
  } cases[] = {
      {"", "缺少对接令牌"},
      {"    ", "缺少对接令牌"},
      {"not-a-token", "对接令牌无效或客户已停用"},
      {good + "x", "对接令牌无效或客户已停用"},
      {off, "对接令牌无效或客户已停用"},  // deactivated after it got its token
      {cut, "对接令牌无效或客户已停用"},  // revoked by the boss
  };
  const long long audits = count("SELECT count(*) FROM audit_log");
  for (const auto& [method, path] : routes) {
    for (const auto& k : cases) {
      auto a = link(method, path, k.header, std::string(method) == "POST" ? broken : json());
      EXPECT_EQ(a.status, 401) << method << " " << path << " [" << k.header << "]";
      EXPECT_EQ(a.body["detail"], k.detail) << method << " " << path << " [" << k.header << "]";
    }
    // No header at all, and a staff login in its place.
    EXPECT_EQ(server->call(method, path, std::string(method) == "POST" ? broken : json()).body["detail"], "缺少对接令牌");
    EXPECT_EQ(server->call(method, path, nullptr, boss).status, 401) << path;
  }
  EXPECT_EQ(link("POST", "/api/link/demand-orders", good, broken).status, 422);
  EXPECT_EQ(link("POST", "/api/link/demand-orders", "  " + good + " ", {{"items", {{{"product_id", water}, {"qty", 1}}}}})
                .status,
            200);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits + 1);
}

TEST_F(Link, RegisterCreatesOrFindsByPhone) {
  const long long before = count("SELECT count(*) FROM customer");
  auto fresh = server->post("/api/link/register", {{"name", " 新客 "}, {"phone", " 13900000010 "}, {"address", "二号楼"}});
  ASSERT_EQ(fresh.status, 200) << fresh.text;
  EXPECT_EQ(fresh.body["message"], "欢迎光临，档案已建好");
  EXPECT_EQ(fresh.body["data"]["name"], "新客");
  EXPECT_EQ(fresh.body["data"]["matched"], false);
  const std::string token = fresh.body["data"]["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(count("SELECT count(*) FROM customer"), before + 1);
  const long long id = id_of(token);
  const std::string code = cell("SELECT code FROM customer WHERE id = " + std::to_string(id));
  json audit = last_audit();
  EXPECT_EQ(audit["action"], "扫码订水自动建档");
  EXPECT_EQ(audit["username"], nullptr);
  EXPECT_EQ(audit["row_id"], id);
  EXPECT_EQ(audit["detail"], code + " 新客 13900000010");

  // Same phone, another name: the stored customer, the same token.
  auto again = server->post("/api/link/register", {{"name", "别人"}, {"phone", "13900000010"}, {"address", nullptr}});
  ASSERT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.body["message"], "老客户，已自动找回您的账本");
  EXPECT_EQ(again.body["data"], json({{"token", token}, {"name", "新客"}, {"matched", true}}));
  EXPECT_EQ(last_audit()["action"], "扫码订水绑定老客户");
  EXPECT_EQ(count("SELECT count(*) FROM customer"), before + 1);

  auto hs = link("POST", "/api/link/handshake", token);
  ASSERT_EQ(hs.status, 200);
  EXPECT_EQ(hs.body["data"]["code"], code);
  EXPECT_EQ(hs.body["data"]["phone"], "13900000010");
  EXPECT_EQ(hs.body["data"]["address"], "二号楼");
  EXPECT_EQ(hs.body["data"]["settle_type"], "现结");
  EXPECT_EQ(hs.body["data"]["buckets"], json::array());
  EXPECT_EQ(hs.body["data"]["owed"], 0);

  // The rules' refusals and the body's, none of which writes.
  db::Session s = db::Session::writer();
  sv::blacklist_add(s, "13900000019");
  s.commit();
  const long long audits = count("SELECT count(*) FROM audit_log");
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {{{"name", "甲"}, {"phone", "1390000001"}}, 400, "手机号要 11 位、1 开头"},
      {{{"name", "甲"}, {"phone", "23900000011"}}, 400, "手机号要 11 位、1 开头"},
      {{{"name", " "}, {"phone", "13900000011"}}, 400, "请填称呼"},
      {{{"name", "甲"}, {"phone", "13900000019"}}, 403, "这个手机号已被门店限制下单，请联系门店"},
      {{{"name", "甲"}}, 422, ""},
      {{{"name", nullptr}, {"phone", "13900000011"}}, 422, ""},
  };
  for (const auto& k : cases) {
    auto a = server->post("/api/link/register", k.body);
    EXPECT_EQ(a.status, k.status) << k.body.dump();
    if (!k.detail.empty()) {
      EXPECT_EQ(a.body["detail"], k.detail) << k.body.dump();
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM customer"), before + 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
}

// The phone is all a caller proves. A token the boss issued stays with its holder, and a revoked customer is not
// given a fresh one behind the boss's back, neither by registration nor by any other road through ensure_customer.
TEST_F(Link, RegistrationRespectsTheBossTokens) {
  const std::string own = enrol("老板开通", "13900000020");
  const long long shop = id_of(own);
  auto issued = server->post(customer_path(shop), json::object(), boss);
  ASSERT_EQ(issued.status, 200);
  const std::string boss_token = issued.body["data"]["token"];

  const long long audits = count("SELECT count(*) FROM audit_log");
  auto taken = server->post("/api/link/register", {{"name", "冒名"}, {"phone", "13900000020"}});
  EXPECT_EQ(taken.status, 403);
  EXPECT_EQ(taken.body["detail"], "该客户已由门店开通对接，请联系门店");
  EXPECT_EQ(taken.text.find(boss_token), std::string::npos);
  EXPECT_EQ(link("POST", "/api/link/handshake", boss_token).status, 200);
  EXPECT_EQ(link("POST", "/api/link/handshake", own).status, 401);

  const std::string gone = enrol("被吊销", "13900000021");
  const long long cut = id_of(gone);
  ASSERT_EQ(server->call("DELETE", customer_path(cut), nullptr, boss).status, 200);
  EXPECT_EQ(cell("SELECT link_revoked FROM customer WHERE id = " + std::to_string(cut)), "1");
  const long long audits_after_revoke = count("SELECT count(*) FROM audit_log");
  EXPECT_EQ(audits_after_revoke, audits + 2);  // the registration above and the revoke; the refusal wrote none
  for (const char* name : {"被吊销", "换个名字"}) {
    auto back = server->post("/api/link/register", {{"name", name}, {"phone", " 13900000021"}});
    EXPECT_EQ(back.status, 403);
    EXPECT_EQ(back.body["detail"], "门店已停止该客户在线订水，请联系门店");
  }
  EXPECT_EQ(cell("SELECT link_token FROM customer WHERE id = " + std::to_string(cut)), "<null>");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE phone = '13900000021'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits_after_revoke);

  // The order station's road: the customer is found, and still gets no token.
  {
    db::Session s = db::Session::writer();
    auto found = sv::ensure_customer(s, "被吊销", "13900000021", std::nullopt);
    EXPECT_TRUE(found.matched);
    EXPECT_TRUE(found.customer.revoked);
    EXPECT_EQ(found.customer.link_token, "");
    s.commit();
  }
  EXPECT_EQ(cell("SELECT link_token FROM customer WHERE id = " + std::to_string(cut)), "<null>");

  // The way back is a token the boss issues; registration still keeps it to its holder.
  auto reissued = server->post(customer_path(cut), json::object(), boss);
  ASSERT_EQ(reissued.status, 200);
  EXPECT_EQ(cell("SELECT link_revoked FROM customer WHERE id = " + std::to_string(cut)), "0");
  EXPECT_EQ(link("POST", "/api/link/handshake", reissued.body["data"]["token"]).status, 200);
  EXPECT_EQ(server->post("/api/link/register", {{"name", "被吊销"}, {"phone", "13900000021"}}).body["detail"],
            "该客户已由门店开通对接，请联系门店");
}

// With the boss's switch off, a phone alone no longer hands a customer entered by staff its ledger: the caller is
// sent to the shop and nothing is written, until the boss issues the token. New customers and those who already
// registered themselves are served as before.
TEST_F(Link, ThePhoneRecoversOnlyWhatTheBossAllows) {
  auto set = [&](const char* value) {
    ASSERT_EQ(server->call("PUT", "/api/system/settings", {{"key", "link_match_existing"}, {"value", value}}, boss)
                  .status,
              200);
  };
  EXPECT_EQ(server->get("/api/system/settings", boss).body["data"]["link_match_existing"], "1");
  const long long counter = insert_row("customer", {{"code", "C9001"}, {"name", "柜台客"}, {"phone", "13900000100"}});
  const std::string own = enrol("自己登记", "13900000101");
  set("0");
  const long long customers = count("SELECT count(*) FROM customer");
  const long long audits = count("SELECT count(*) FROM audit_log");
  auto refused = server->post("/api/link/register", {{"name", "柜台客"}, {"phone", "13900000100"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "老客户请到店里找老板开通在线订水");
  EXPECT_EQ(cell("SELECT link_token FROM customer WHERE id = " + std::to_string(counter)), "<null>");
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
  EXPECT_EQ(count("SELECT count(*) FROM customer"), customers);

  auto again = server->post("/api/link/register", {{"name", "自己登记"}, {"phone", "13900000101"}});
  EXPECT_EQ(again.body["data"]["token"], own) << again.text;
  EXPECT_EQ(server->post("/api/link/register", {{"name", "新来"}, {"phone", "13900000102"}}).body["data"]["matched"],
            false);

  auto issued = server->post(customer_path(counter), json::object(), boss);
  ASSERT_EQ(issued.status, 200);
  EXPECT_EQ(link("POST", "/api/link/handshake", issued.body["data"]["token"]).status, 200);

  // Back on, a phone finds a customer entered by staff again.
  set("1");
  insert_row("customer", {{"code", "C9002"}, {"name", "柜台客二"}, {"phone", "13900000103"}});
  EXPECT_EQ(server->post("/api/link/register", {{"name", "x"}, {"phone", "13900000103"}}).body["data"]["matched"], true);
}

TEST_F(Link, CatalogAtTheCustomersPrices) {
  const std::string token = enrol("看价格", "13900000030");
  const long long me = id_of(token);
  exec("INSERT INTO customer_price (customer_id, product_id, price, deposit) VALUES (" + std::to_string(me) + ", " +
       std::to_string(water) + ", 800, NULL), (" + std::to_string(me) + ", " + std::to_string(bottles) +
       ", NULL, 999)");
  auto a = link("GET", "/api/link/catalog", token);
  ASSERT_EQ(a.status, 200) << a.text;
  const json& rows = a.body["data"];
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], json({{"product_id", water}, {"name", "好水"}, {"spec", "17L"}, {"unit", "桶"},
                           {"container", "测试桶"}, {"units_per_case", 1}, {"stock", 100}, {"price", 800},
                           {"deposit", 2000}}));
  // Not returnable: no container, no deposit, whatever the customer's special deposit says.
  EXPECT_EQ(rows[1], json({{"product_id", bottles}, {"name", "测试瓶水"}, {"spec", "17L"}, {"unit", "桶"},
                           {"container", nullptr}, {"units_per_case", 24}, {"stock", 7}, {"price", 3000},
                           {"deposit", 0}}));
  for (const auto& r : rows) EXPECT_NE(r["product_id"], retired);
  // Another customer sees the standard price.
  EXPECT_EQ(link("GET", "/api/link/catalog", enrol("别家", "13900000031")).body["data"][0]["price"], 1000);
}

// From the customer's order to the staff's shipment and the customer's receipt, and what another customer may see.
TEST_F(Link, DemandOrdersFromOrderToReceipt) {
  const std::string token = enrol("订水客", "13900000040");
  auto placed = link("POST", "/api/link/demand-orders", token,
                     {{"items", {{{"product_id", water}, {"qty", 2}}, {{"product_id", bottles}, {"qty", 1}},
                                 {{"product_id", water}, {"qty", 3}}}},
                      {"remark", "放门口"}});
  ASSERT_EQ(placed.status, 200) << placed.text;
  EXPECT_EQ(placed.body["message"], "需求单已提交");
  const std::string no = placed.body["data"]["order_no"];
  EXPECT_EQ(last_audit()["action"], "销售端提交需求单");
  EXPECT_EQ(last_audit()["username"], nullptr);
  EXPECT_EQ(last_audit()["detail"], "订水客 " + no + " 预估 80.00");

  auto detail = link("GET", "/api/link/demand-orders/" + no, token);
  ASSERT_EQ(detail.status, 200) << detail.text;
  const json& d = detail.body["data"];
  EXPECT_EQ(d["status"], "PENDING");
  EXPECT_EQ(d["goods_amount"], 8000);
  EXPECT_EQ(d["remark"], "放门口");
  EXPECT_EQ(d["confirmed_order_no"], nullptr);
  EXPECT_EQ(d["received"], false);
  EXPECT_EQ(d["created_at"].get<std::string>().size(), 16u);
  // The stored lines: merged by product, under the product's name rather than its alias.
  EXPECT_EQ(d["items"], json::parse(R"([{"product_id": )" + std::to_string(water) +
                                    R"(, "product_name": "测试桶水", "unit": "桶", "qty": 5, "price": 1000, "amount": 5000},
                                    {"product_id": )" + std::to_string(bottles) +
                                    R"(, "product_name": "测试瓶水", "unit": "桶", "qty": 1, "price": 3000, "amount": 3000}])"));
  json listed = link("GET", "/api/link/demand-orders", token).body["data"];
  ASSERT_EQ(listed.size(), 1u);
  json without_items = d;
  without_items.erase("items");
  EXPECT_EQ(listed[0], without_items);

  // Another customer's order is a missing one, for reading and for the receipt.
  const std::string other = enrol("隔壁", "13900000041");
  for (const auto& [method, path] : {std::pair{"GET", "/api/link/demand-orders/" + no},
                                     std::pair{"POST", "/api/link/demand-orders/" + no + "/receive"},
                                     std::pair{"GET", std::string("/api/link/demand-orders/DO000")}}) {
    auto a = link(method, path, other);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body["detail"], "需求单不存在") << path;
  }
  EXPECT_EQ(link("GET", "/api/link/demand-orders", other).body["data"], json::array());

  auto early = link("POST", "/api/link/demand-orders/" + no + "/receive", token);
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body["detail"], "只有已发货的订单能确认收货");

  auto shipped = ship(no);
  ASSERT_EQ(shipped.status, 200) << shipped.text;
  const std::string outbound_no = shipped.body["data"]["order_no"];
  const long long audits = count("SELECT count(*) FROM audit_log");
  for (int i = 0; i < 2; ++i) {
    auto got = link("POST", "/api/link/demand-orders/" + no + "/receive", token);
    EXPECT_EQ(got.status, 200) << got.text;
    EXPECT_EQ(got.body, json({{"code", 200}, {"message", "已确认收货"}}));
  }
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits + 1);
  EXPECT_EQ(last_audit()["action"], "客户确认收货");
  EXPECT_EQ(last_audit()["detail"], "订水客 " + no);
  const std::string first = cell("SELECT received_at FROM demand_order WHERE order_no = '" + no + "'");
  EXPECT_NE(first, "<null>");
  EXPECT_EQ(link("POST", "/api/link/demand-orders/" + no + "/receive", token).status, 200);
  EXPECT_EQ(cell("SELECT received_at FROM demand_order WHERE order_no = '" + no + "'"), first);

  const json now = link("GET", "/api/link/demand-orders/" + no, token).body["data"];
  EXPECT_EQ(now["status"], "CONFIRMED");
  EXPECT_EQ(now["confirmed_order_no"], outbound_no);
  EXPECT_EQ(now["received"], true);

  // A rejected one shows its reason and cannot be received.
  auto second = link("POST", "/api/link/demand-orders", token, {{"items", {{{"product_id", water}, {"qty", 1}}}}});
  const std::string no2 = second.body["data"]["order_no"];
  ASSERT_EQ(server->post("/api/orders/" + std::to_string(demand_id(no2)) + "/reject", {{"reason", "今天停水"}}, boss)
                .status,
            200);
  EXPECT_EQ(link("GET", "/api/link/demand-orders", token).body["data"][0]["reject_reason"], "今天停水");
  EXPECT_EQ(link("POST", "/api/link/demand-orders/" + no2 + "/receive", token).status, 400);
}

TEST_F(Link, OrderingRulesAnswerThroughTheChannel) {
  const std::string token = enrol("多单客", "13900000050");
  const long long before = count("SELECT count(*) FROM demand_order");
  struct Case {
    json items;
    int status;
    std::string detail;
  } cases[] = {
      {json::array(), 400, "至少一行要订的产品"},
      {{{{"product_id", water}, {"qty", 0}}}, 400, "订货数量必须大于 0"},
      {{{{"product_id", retired}, {"qty", 1}}}, 400, "产品（id " + std::to_string(retired) + "）不存在或已停用"},
      {{{{"product_id", water}}}, 422, ""},
  };
  for (const auto& k : cases) {
    auto a = link("POST", "/api/link/demand-orders", token, {{"items", k.items}});
    EXPECT_EQ(a.status, k.status) << k.items.dump();
    if (!k.detail.empty()) {
      EXPECT_EQ(a.body["detail"], k.detail) << k.items.dump();
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM demand_order"), before);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(link("POST", "/api/link/demand-orders", token, {{"items", {{{"product_id", water}, {"qty", 1}}}}}).status,
              200);
  auto sixth = link("POST", "/api/link/demand-orders", token, {{"items", {{{"product_id", water}, {"qty", 1}}}}});
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.body["detail"], "今天下单太频繁了，有急用请直接联系门店");

  // A phone barred after registration: the token still works for reading, not for ordering.
  const std::string barred = enrol("拉黑客", "13900000051");
  db::Session s = db::Session::writer();
  sv::blacklist_add(s, "13900000051");
  s.commit();
  auto refused = link("POST", "/api/link/demand-orders", barred, {{"items", {{{"product_id", water}, {"qty", 1}}}}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "这个手机号已被门店限制下单，请联系门店");
  EXPECT_EQ(link("GET", "/api/link/ledger", barred).status, 200);
}

// The customer's balances and the shop's receivables on one small history: two orders with deposits (one paid in
// part on the spot), a void order, a ticket sale and a payment on account. The channel sums what is not void;
// the receivables replay payments against goods and count held deposits apart.
TEST_F(Link, LedgerNextToTheReceivables) {
  const std::string token = enrol("对账客", "13900000060");
  const long long me = id_of(token);
  auto order = [&](long long product, long long qty, long long paid) {
    auto a = server->post("/api/outbound",
                          {{"customer_id", me}, {"driver", "小李"}, {"pay_method", "现金"}, {"paid_amount", paid},
                           {"items", {{{"product_id", product}, {"qty", qty}}}}},
                          boss);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"];
  };
  order(water, 3, 1000);                    // goods 3000 + deposit 6000
  const json voided = order(bottles, 1, 0);  // 3000, void below
  order(water, 1, 0);                        // goods 1000 + deposit 2000
  ASSERT_EQ(server->post("/api/outbound/" + std::to_string(voided["id"].get<long long>()) + "/void",
                         {{"reason", "录错"}}, boss)
                .status,
            200);
  ASSERT_EQ(server->post("/api/tickets", {{"customer_id", me}, {"direction", "issue"}, {"qty", 10}, {"amount", 500}},
                         boss)
                .status,
            200);
  ASSERT_EQ(server->post("/api/payments", {{"customer_id", me}, {"amount", 2000}, {"method", "微信"}}, boss).status, 200);

  auto a = link("GET", "/api/link/ledger", token);
  ASSERT_EQ(a.status, 200) << a.text;
  const json& l = a.body["data"];
  EXPECT_EQ(l["receivable"], 12000);
  EXPECT_EQ(l["paid"], 3500);
  EXPECT_EQ(l["owed"], 8500);
  EXPECT_EQ(l["buckets"], json::parse(R"([{"container": "测试桶", "owed_qty": 4, "deposit_held": 8000}])"));
  EXPECT_EQ(l["tickets"], 10);
  ASSERT_EQ(l["orders"].size(), 3u);
  EXPECT_EQ(l["orders"][0]["goods_amount"], 1000);
  EXPECT_EQ(l["orders"][1]["status"], "VOID");
  EXPECT_EQ(l["orders"][1]["items"], json::parse(R"([{"product_name": "测试瓶水", "qty": 1, "price": 3000, "amount": 3000}])"));
  EXPECT_EQ(l["orders"][2]["paid"], 1000);
  EXPECT_EQ(l["orders"][2]["receivable"], 9000);
  json hs = link("POST", "/api/link/handshake", token).body["data"];
  for (const char* k : {"receivable", "paid", "owed", "buckets"}) EXPECT_EQ(hs[k], l[k]) << k;

  json row;
  const json receivables = server->get("/api/receivables", boss).body["data"];
  for (const auto& r : receivables)
    if (r["customer_id"] == me) row = r;
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["goods_amount"], 4000);
  EXPECT_EQ(row["deposit_held"], 8000);
  EXPECT_EQ(row["bucket_owed"], 4);
  EXPECT_EQ(row["paid"], 3500);
  EXPECT_EQ(row["total_due"], 8500);

  // Containers back (owed 0) leave the list; paying more than everything turns `owed` below zero.
  exec("UPDATE bucket_account SET owed_qty = 0 WHERE customer_id = " + std::to_string(me));
  ASSERT_EQ(server->post("/api/payments", {{"customer_id", me}, {"amount", 10000}, {"method", "微信"}}, boss).status, 200);
  const json after = link("GET", "/api/link/ledger", token).body["data"];
  EXPECT_EQ(after["buckets"], json::array());
  EXPECT_EQ(after["owed"], -1500);
}

// The link's own limits, lowered for the test: registrations per address, new customers over all addresses and
// requests per token. Beyond each the answer is 429 and nothing is written.
TEST(LinkLimits, RegistrationsPerAddress) {
  Server server({{"KF_LIMITS", "register_per_address=3/600"}});
  auto enrol = [&](const char* phone) { return server.post("/api/link/register", {{"name", "客"}, {"phone", phone}}); };
  EXPECT_EQ(enrol("13900000070").status, 200);
  EXPECT_EQ(enrol("13900000070").status, 200);
  EXPECT_EQ(server.post("/api/link/register", {{"name", "客"}}).status, 422);  // a refused request counts too
  expect_refused(enrol("13900000071"), 429, "操作太频繁，请稍后再试", "fourth request");
  db::open(server.data_dir() / "korvane_store.db");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE phone = '13900000071'"), 0);
}

TEST(LinkLimits, NewCustomersOverAllAddresses) {
  Server server({{"KF_LIMITS", "new_customers=2/3600"}});
  auto enrol = [&](const char* phone) { return server.post("/api/link/register", {{"name", "客"}, {"phone", phone}}); };
  EXPECT_EQ(enrol("13900000080").status, 200);
  EXPECT_EQ(enrol("13900000081").status, 200);
  db::open(server.data_dir() / "korvane_store.db");
  const long long customers = count("SELECT count(*) FROM customer");
  const long long audits = count("SELECT count(*) FROM audit_log");
  expect_refused(enrol("13900000082"), 429, "操作太频繁，请稍后再试", "third new customer");
  EXPECT_EQ(count("SELECT count(*) FROM customer"), customers);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
  EXPECT_EQ(enrol("13900000080").body["data"]["matched"], true) << "a customer found by phone is not a new one";
}

TEST(LinkLimits, RequestsPerToken) {
  Server server({{"KF_LIMITS", "link_token=3/60"}});
  auto token_of = [&](const char* phone) {
    return server.post("/api/link/register", {{"name", "客"}, {"phone", phone}}).body["data"]["token"].get<std::string>();
  };
  const std::string busy = token_of("13900000090"), quiet = token_of("13900000091");
  auto call = [&](const std::string& method, const std::string& path, const std::string& token, const json& body) {
    return server.call(method, path, body, "", {{"X-Link-Token", token}});
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("POST", "/api/link/handshake", busy, nullptr).status, 200);
  const json order = {{"items", {{{"product_id", 1}, {"qty", 1}}}}};
  expect_refused(call("POST", "/api/link/demand-orders", busy, order), 429, "操作太频繁，请稍后再试", "fourth request");
  expect_refused(call("GET", "/api/link/catalog", busy, nullptr), 429, "操作太频繁，请稍后再试", "fifth request");
  db::open(server.data_dir() / "korvane_store.db");
  EXPECT_EQ(count("SELECT count(*) FROM demand_order"), 0);
  EXPECT_EQ(call("POST", "/api/link/demand-orders", quiet, order).status, 200) << "another token is not limited";
}
