// Production and losses over real HTTP: stock in, materials consumed by the rules, losses, and voids.
#include <gtest/gtest.h>

#include "harness.h"

using namespace pellory::testing;

namespace {

// Drives the production and loss endpoints of one running server and checks what each call leaves
// in stock, materials and the loss list. The server and the boss token are made once for the
// suite, so each test sees what earlier ones left behind. Order therefore matters:
// DamagedOnlyAndBulkEntry expects product 1 at 0, while the two tests after it produce units of
// that product.
class Production : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", "qelmo482");
  }
  static void TearDownTestSuite() { delete server; }
  // Reads the balance through the API, not from the database. A product without a row yields
  // -999999, which no expected figure here equals, so it can't pass for a real 0 or a negative
  // balance.
  static long long stock(long long product_id) {
    auto a = server->get("/api/stock", boss);
    for (const auto& row : a.body["data"])
      if (row["product_id"] == product_id) return row["balance"].get<long long>();
    return -999999;
  }
  static double material(long long id) {
    auto a = server->get("/api/materials?active_only=0", boss);
    for (const auto& row : a.body["data"])
      if (row["id"] == id) return row["balance"].get<double>();
    return -999999;
  }
  static Server* server;
  static std::string boss;
};
Server* Production::server = nullptr;
std::string Production::boss;

}  // namespace

// 500ml×24 cases use 1 carton and 0.04 film each. With 10 rolls of film in stock, producing 490 good and 10
// damaged cases uses 500 cartons and 20 rolls: both go short, the message says so, and a void gives it all back.
TEST_F(Production, ConsumesByRulesAndVoidRestores) {
  server->post("/api/materials/txn", {{"material_id", 6}, {"direction", "in"}, {"qty", 10}, {"unit_price", 500}}, boss);
  auto made = server->post("/api/production",
                           {{"product_id", 5}, {"qty", 490}, {"damaged_qty", 10}, {"day", "2026-11-01"}}, boss);
  ASSERT_EQ(made.status, 200) << made.text;
  EXPECT_EQ(made.body["message"],
            "已入库 490 箱；自动领用 纸箱 500个、热缩膜 20卷（纸箱 现存 -500个、热缩膜 现存 -10卷，请补进料）");
  EXPECT_EQ(made.body["data"]["balance"], 490);
  // Materials come in the order the message names them, so index 1 is the film, flagged short at
  // 10 - 20 = -10.
  EXPECT_EQ(made.body["data"]["materials"][1]["short"], 1);
  EXPECT_EQ(stock(5), 490);
  EXPECT_EQ(material(6), -10);

  auto row = server->get("/api/production?product_id=5", boss).body["data"][0];
  // No batch number was sent, so it is the day without its dashes.
  EXPECT_EQ(row["batch_no"], "20261101");
  EXPECT_EQ(row["operator"], "老板");
  auto losses = server->get("/api/losses?q=500ml", boss).body;
  EXPECT_EQ(losses["data"][0]["type"], "生产损耗");
  EXPECT_EQ(losses["data"][0]["qty"], 10);

  // Sell-through simulated by a stocktake: 460 of the 490 are gone, so the void drives stock negative.
  server->post("/api/stock/adjust", {{"product_id", 5}, {"qty", 30}}, boss);
  // The adjustment sets a counted balance, not a change: 490 became 30. Taking back 490 gives 30 -
  // 490 = -460, and the void is accepted with a note instead of being refused.
  auto v = server->post("/api/production/" + row["id"].dump() + "/void", json::object(), boss);
  EXPECT_EQ(v.body["message"], "已撤销：500ml×24 箱装水 库存 -490，现 -460箱；耗材退回 2 笔。注意库存已为负，说明这批货已经出库了，请核对");
  EXPECT_EQ(material(6), 10);
  EXPECT_EQ(material(5), 0);
  // Voiding production voids its automatic loss as well; the row stays on record and shows up
  // again with show_void=1.
  EXPECT_EQ(server->get("/api/losses?q=500ml&ltype=生产损耗", boss).body["total"], 0);
  EXPECT_EQ(server->get("/api/losses?q=500ml&ltype=生产损耗&show_void=1", boss).body["total"], 1);
  EXPECT_EQ(server->get("/api/production?product_id=5", boss).body["total"], 0);
  // row was read before the void, so its id still reaches the record that the list now hides. A
  // second void must be refused, or stock and materials would be reversed twice.
  auto again = server->post("/api/production/" + row["id"].dump() + "/void", json::object(), boss);
  EXPECT_EQ(again.body["detail"], "这条生产记录已经撤销过了");
}

// Damaged units consume material just like good ones but do not enter stock. Bulk entry is tried
// with its refusals first, so the material balances at the end also show that no refused batch
// took anything.
TEST_F(Production, DamagedOnlyAndBulkEntry) {
  auto damaged = server->post("/api/production", {{"product_id", 3}, {"qty", 0}, {"damaged_qty", 5}}, boss);
  EXPECT_EQ(damaged.status, 200) << damaged.text;
  EXPECT_EQ(stock(3), 0);
  EXPECT_EQ(server->get("/api/stock/ledger?product_id=3", boss).body["total"], 0);
  EXPECT_EQ(material(7), -5);  // one one-way bucket per unit put into production

  // A row with nothing produced is skipped; when no other row remains, the batch is refused.
  auto only_zero = server->post("/api/production/bulk", {{"items", json::array({{{"product_id", 1}, {"qty", 0}}})}}, boss);
  EXPECT_EQ(only_zero.body["detail"], "至少填一行产量");
  auto twice = server->post("/api/production/bulk",
                            {{"items", json::array({{{"product_id", 1}, {"qty", 1}}, {{"product_id", 1}, {"qty", 2}}})}},
                            boss);
  EXPECT_EQ(twice.body["detail"], "同一产品只能填一行，请合并数量");
  auto missing = server->post("/api/production/bulk",
                              {{"items", json::array({{{"product_id", 1}, {"qty", 3}}, {{"product_id", 999}, {"qty", 2}}})}},
                              boss);
  EXPECT_EQ(missing.body["detail"], "产品 999 不存在");
  EXPECT_EQ(stock(1), 0);  // all or nothing

  // The row of 0 for product 1 still counts as a duplicate of the row of 10, although by itself it
  // would be skipped.
  auto bulk = server->post("/api/production/bulk",
                           {{"day", "2026-11-02"},
                            {"shift", "早班"},
                            {"items", json::array({{{"product_id", 1}, {"qty", 0}},
                                                   {{"product_id", 1 + 1}, {"qty", 30}},
                                                   {{"product_id", 4}, {"qty", 20}, {"damaged_qty", 1}},
                                                   {{"product_id", 1}, {"qty", 10}}})}},
                           boss);
  ASSERT_EQ(bulk.status, 400) << bulk.text;  // product 1 appears twice
  bulk = server->post("/api/production/bulk",
                      {{"day", "2026-11-02"},
                       {"shift", "早班"},
                       {"items", json::array({{{"product_id", 1}, {"qty", 0}},
                                              {{"product_id", 2}, {"qty", 30}},
                                              {{"product_id", 4}, {"qty", 20}, {"damaged_qty", 1}}})}},
                      boss);
  ASSERT_EQ(bulk.status, 200) << bulk.text;
  // The row of 0 is accepted and dropped, leaving 2 lines. The total is 30 + 20 good units,
  // without the damaged one.
  EXPECT_EQ(bulk.body["data"]["lines"], 2);
  EXPECT_EQ(bulk.body["data"]["total"], 50);
  // Caps: 30 + 20 + 1 = 51. One-way buckets: 20 + 1 = 21, for product 4 alone. The 5 damaged units
  // of product 3 had already taken both to -5, hence -56 and -26.
  EXPECT_EQ(bulk.body["message"], "已入库 50 件（2 个规格）；自动领用 瓶盖 51个、15L 一次性桶 21个（瓶盖 现存 -56个、15L 一次性桶 现存 -26个，请补进料）");
  auto rows = server->get("/api/production?from=2026-11-02&to=2026-11-02", boss).body;
  EXPECT_EQ(rows["total"], 2);
  for (const auto& r : rows["data"]) EXPECT_EQ(r["batch_no"], "20261102");
  EXPECT_EQ(rows["summary"]["loss_rate"], 1.96);  // 1 × 100 / 51

  // Both rows carry batch 20261102, so voiding either one leaves 1 to warn about. Only that
  // sentence is searched for, since the rest depends on which row comes first.
  auto v = server->post("/api/production/" + rows["data"][0]["id"].dump() + "/void", json::object(), boss);
  EXPECT_NE(v.body["message"].get<std::string>().find("。同批号还有 1 行没撤"), std::string::npos) << v.text;
}

// A loss entered by hand can be voided directly, once; a loss booked by production can't.
TEST_F(Production, LossesGroupedAndVoidedByHand) {
  auto bad = server->post("/api/losses", {{"qty", 0}, {"product_id", 1}}, boss);
  EXPECT_EQ(bad.body["detail"], "损耗数量必须大于 0");
  EXPECT_EQ(server->post("/api/losses", {{"qty", 1}}, boss).body["detail"], "必须选择产品或者物料");
  EXPECT_EQ(server->post("/api/losses", {{"qty", 1}, {"product_id", 999}}, boss).body["detail"], "产品不存在");
  EXPECT_EQ(server->post("/api/losses", {{"qty", 1}, {"material_id", 999}}, boss).body["detail"], "物料不存在");

  // No other test of this suite uses this date, so the summary below holds these four rows alone.
  for (const json& body : {json{{"day", "2027-01-05"}, {"ltype", "运输损耗"}, {"product_id", 1}, {"qty", 5}},
                           json{{"day", "2027-01-05"}, {"ltype", "回收损坏"}, {"product_id", 1}, {"container", "三环桶"}, {"qty", 3}},
                           json{{"day", "2027-01-05"}, {"ltype", "回收损坏"}, {"material_id", 3}, {"qty", 1}},
                           json{{"day", "2027-01-05"}, {"ltype", "盘盈"}, {"product_id", 1}, {"qty", 2}}})
    EXPECT_EQ(server->post("/api/losses", body, boss).body["message"], "损耗已登记");
  auto list = server->get("/api/losses?from=2027-01-05&to=2027-01-05", boss).body;
  // Groups are split by type and container. Return damage without a container goes under 未知桶型, and
  // the 盘盈 row is absent because it is a gain, not a loss.
  EXPECT_EQ(list["summary"]["groups"],
            json::parse(R"([{"type":"运输损耗","unit":"桶","container":null,"qty":5.0,"rows":1},)"
                        R"({"type":"回收损坏","unit":"只","container":"三环桶","qty":3.0,"rows":1},)"
                        R"({"type":"回收损坏","unit":"只","container":"未知桶型","qty":1.0,"rows":1}])"));

  long long hand = list["data"][0]["id"].get<long long>();
  auto v = server->post("/api/losses/" + std::to_string(hand) + "/void", json::object(), boss);
  EXPECT_EQ(v.body["message"], "损耗已撤销");
  EXPECT_EQ(server->post("/api/losses/" + std::to_string(hand) + "/void", json::object(), boss).body["detail"],
            "损耗记录不存在或已撤销");
  auto produced = server->post("/api/production", {{"product_id", 1}, {"qty", 1}, {"damaged_qty", 1}}, boss);
  auto auto_loss = server->get("/api/losses?q=生产过程损坏", boss).body["data"][0]["id"];
  // An automatic loss is undone through its source document, or the two records would disagree.
  EXPECT_EQ(server->post("/api/losses/" + auto_loss.dump() + "/void", json::object(), boss).body["detail"],
            "这条损耗是随单据自动记的，请去撤销对应的出库 / 回收 / 盘点单");
}

// The worker holds both the production and the loss permission, so the 403 answers below come from
// the rules on voiding and not from missing access.
TEST_F(Production, Refusals) {
  server->post("/api/auth/users",
               {{"username", "worker"}, {"password", "123456"}, {"display_name", "工人"}, {"perms", {"production", "loss"}}},
               boss);
  std::string worker = server->login("worker", "123456");
  server->post("/api/losses", {{"qty", 1}, {"product_id", 1}, {"ltype", "样品损耗"}}, boss);
  // This loss type is used once in the suite, so the first row found is the one just entered.
  const std::string hand_loss =
      "/api/losses/" + server->get("/api/losses?ltype=样品损耗", boss).body["data"][0]["id"].dump() + "/void";
  struct Case {
    std::string path;
    json body;
    std::string token;
    int status;
    std::string detail;
  };
  // Zero good units are fine as long as some are damaged; only both at 0 are refused. The worker's
  // 403 is expected whether or not record 1 is already voided.
  const Case cases[] = {
      {"/api/production", {{"product_id", 999}, {"qty", 1}}, boss, 404, "产品不存在"},
      {"/api/production", {{"product_id", 1}, {"qty", -1}}, boss, 400, "17L 三环桶装水 合格产量不能为负"},
      {"/api/production", {{"product_id", 1}, {"qty", 1}, {"damaged_qty", -1}}, boss, 400, "17L 三环桶装水 损坏数量不能为负"},
      {"/api/production", {{"product_id", 1}, {"qty", 0}}, boss, 400, "17L 三环桶装水 合格产量和损坏数不能都为 0"},
      {"/api/production/1/void", json::object(), worker, 403, "仅老板可撤销"},
      {"/api/production/99999/void", json::object(), boss, 404, "生产记录不存在"},
      {"/api/production/void-batch", {{"ids", json::array()}}, boss, 400, "没有选中记录"},
      {hand_loss, json::object(), worker, 403, "撤销损耗要老板或高权重账号"},
  };
  for (const auto& c : cases) {
    auto a = server->post(c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.text;
    EXPECT_EQ(a.body["detail"], c.detail) << c.path;
  }
  EXPECT_EQ(server->post("/api/production", {{"product_id", 1}, {"qty", 2}}, worker).status, 200);
}
