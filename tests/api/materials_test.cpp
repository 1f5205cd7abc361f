// Materials over real HTTP: the material list, consumption rules, receipts, issues, stocktaking and line voids.
// Lines that only later documents write (production, opening) are put straight into the database file.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "fixtures.h"

using namespace pellory::testing;

namespace {

// One server and its database serve the whole suite, so the tests here see what earlier ones
// wrote. They cope by making their own materials and by keeping rule changes to different
// products: 1 and 2 in CatalogueLifecycle, 5 in RuleSets. CatalogueLifecycle has to come before
// any other test that adds a material, because it expects a fixed number for its first one.
class MaterialsApi : public ::testing::Test {
 protected:
  // The permissions are stored before the warehouse user logs in, so that its token belongs to a
  // session opened with them in place. A failed ASSERT leaves this function early with the
  // warehouse token still empty.
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", "qelmo482");
    finance = server->login("caiwu", "580274");  // every key, but neither boss nor warehouse
    auto keys = server->call("PUT", "/api/auth/users/2", {{"perms", {"master", "material"}}}, boss);
    ASSERT_EQ(keys.status, 200) << keys.text;
    warehouse = server->login("cangku", "580274");
  }
  static void TearDownTestSuite() { delete server; }

  // A call without a token is made as the boss, so a test names a token just where the role
  // matters.
  static Answer post(const std::string& path, const json& body, const std::string& token = boss) {
    return server->post(path, body, token);
  }
  static Answer put(const std::string& path, const json& body, const std::string& token = boss) {
    return server->call("PUT", path, body, token);
  }
  static Answer del(const std::string& path, const std::string& token = boss) {
    return server->call("DELETE", path, nullptr, token);
  }
  // A status other than 200 is recorded as a failure, but the test goes on with whatever the body
  // holds under data.
  static json data(const std::string& path) {
    auto a = server->get(path, boss);
    EXPECT_EQ(a.status, 200) << path << ": " << a.text;
    return a.body["data"];
  }
  // The conversion to a number throws when the answer has no id, which ends the test there instead
  // of letting it work on a wrong material.
  static long long new_material(const json& body) {
    auto a = post("/api/materials", body);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  static std::string path(long long mid, const std::string& tail = "") {
    return "/api/materials/" + std::to_string(mid) + tail;
  }
  // Reads the list with active_only=0, because the default list leaves out disabled materials. The
  // result compares equal to null once the material is gone.
  static json material(long long mid) { return find(data("/api/materials?active_only=0"), "id", mid); }
  // A price of 0 stands for no price given. Keys in extra replace those set here, so a caller can
  // add a day, remark or supplier, or override a default.
  static Answer book(long long mid, const std::string& direction, double qty, long long price = 0,
                     const json& extra = json::object()) {
    json body = {{"material_id", mid}, {"direction", direction}, {"qty", qty}, {"unit_price", price}};
    body.update(extra);
    return post("/api/materials/txn", body);
  }
  static SQLite::Database db() { return open_db(server->data_dir()); }
  // Meant for queries that give one row, such as count or max: the step's result is not looked at.
  // A NULL, as max gives on an empty table, comes back as 0. The connection is declared before the
  // statement so that it outlives it.
  static long long scalar(const std::string& sql) {
    auto d = db();
    SQLite::Statement q(d, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
  // The highest id is the line just written, as long as the test sends its requests one after
  // another. Call it right after the booking, before anything else adds a line.
  static long long newest_line() { return scalar("SELECT max(id) FROM material_txn"); }
  static std::string void_path(long long tid) { return "/api/materials/txn/" + std::to_string(tid) + "/void"; }

  static Server* server;
  static std::string boss, finance, warehouse;
};
Server* MaterialsApi::server = nullptr;
std::string MaterialsApi::boss, MaterialsApi::finance, MaterialsApi::warehouse;

}  // namespace

// Follows one material through creation, edit, receipt, disabling, a refused delete and enabling,
// then uses two more for the delete that works and the one a loss record blocks. The steps build
// on each other's balance and rules.
TEST_F(MaterialsApi, CatalogueLifecycle) {
  auto made = post("/api/materials", {{"name", "标签"}, {"unit", "张"}, {"spec", "A4"}, {"safety_stock", 50}});
  EXPECT_EQ(made.body["message"], "耗材已添加");
  const long long mid = made.body["data"]["id"];
  json m = material(mid);
  EXPECT_EQ(m["code"], "M0008");  // seven starter materials
  EXPECT_EQ(m["category"], "包装物");
  // The flag is 1 although the material is still active and a delete would be refused for that. It
  // drops to 0 with the first stock line further down.
  EXPECT_EQ(m["deletable"], 1);

  expect_refused(post("/api/materials", {{"name", "重复"}, {"code", "M0008"}}), 400, "耗材编码已存在");
  expect_refused(post("/api/materials", {{"name", "财务建的"}}, finance), 403, "无权维护耗材");
  expect_refused(put(path(mid), {{"name", "x"}}, finance), 403, "无权维护耗材");
  expect_refused(put(path(999), {{"name", "x"}}), 404, "耗材不存在");
  // Besides showing that the warehouse may add materials, this leaves a newer active one in the
  // list. Without it, the later check that the disabled material comes last would also hold by age
  // alone.
  EXPECT_EQ(post("/api/materials", {{"name", "仓管建的"}}, warehouse).status, 200);

  // Only what is sent changes; null clears; the code stays.
  EXPECT_EQ(put(path(mid), {{"name", "标签纸"}, {"code", "ZZ"}, {"spec", nullptr}, {"unit_price", 30}})
                .body["message"], "已保存");
  // The code ZZ was sent but not refused; it is simply not taken over. The unit was not sent and
  // keeps its value, while the null sent for spec cleared it.
  m = material(mid);
  EXPECT_EQ(m["code"], "M0008");
  EXPECT_EQ(m["name"], "标签纸");
  EXPECT_EQ(m["spec"], nullptr);
  EXPECT_EQ(m["unit"], "张");
  EXPECT_EQ(m["unit_price"], 30);

  // The list prices a material at its newest priced receipt.
  ASSERT_EQ(book(mid, "in", 40, 25).status, 200);
  // The receipt's 25 takes the place of the 30 entered by hand, so 40 pieces are worth 40 x 25 =
  // 1000. The stock is flagged low because 40 is under the safety stock of 50.
  m = material(mid);
  EXPECT_EQ(m["balance"], 40.0);
  EXPECT_EQ(m["unit_price"], 25);
  EXPECT_EQ(m["value"], 1000);
  EXPECT_EQ(m["low"], 1);
  EXPECT_EQ(m["txn_count"], 1);
  EXPECT_EQ(m["deletable"], 0);

  // The material is active and also has a line by now; the answer names the first obstacle, so the
  // active check comes before the one for lines.
  expect_refused(del(path(mid)), 400, "请先「停用」该耗材，停用后才可删除");
  // Saving replaces the product's whole rule set, so material 2 is sent again to keep its rule
  // next to the new one.
  ASSERT_EQ(put("/api/materials/rules", {{"product_id", 1}, {"rows", {{{"material_id", 2}}, {{"material_id", mid}}}}})
                .status,
            200);
  // The material is active here, so enabling it would change nothing, yet finance still gets the
  // role refusal. The role is checked before the state, as in the delete that follows.
  for (const auto& [tail, text] : std::vector<std::pair<std::string, std::string>>{
           {"/disable", "仅老板可停用"}, {"/enable", "仅老板可启用"}})
    expect_refused(post(path(mid, tail), json::object(), finance), 403, text, tail);
  expect_refused(del(path(mid), finance), 403, "仅老板可删除耗材");
  expect_refused(post(path(999, "/disable"), json::object()), 404, "耗材不存在");

  auto off = post(path(mid, "/disable"), json::object());
  EXPECT_EQ(off.body["message"],
            "已停用 标签纸，生产不再自动扣它。关联的 1 条单耗已一并停用。库里还有 40张，仍算在库存金额里。"
            "历史流水全部保留，随时可重新启用。");
  // The balance is the 40 received above, and the one rule is the row saved for this material; the
  // row for material 2 is not counted.
  EXPECT_EQ(off.body["data"], json({{"balance", 40.0}, {"rules", 1}}));
  EXPECT_EQ(post(path(mid, "/disable"), json::object()).body["message"], "标签纸 本来就是停用状态");
  EXPECT_TRUE(data("/api/materials/rules?product_id=1").size() == 1);  // the seeded caps rule only
  EXPECT_EQ(find(data("/api/materials"), "id", mid), nullptr);
  // The stock is still 40 against a safety stock of 50, but a disabled material is not flagged as
  // low.
  auto all = data("/api/materials?active_only=0");
  EXPECT_EQ(all.back()["id"], mid);  // disabled ones come after the active ones
  EXPECT_EQ(all.back()["low"], 0);

  expect_refused(del(path(mid)), 400,
                 "「标签纸」还有 1 笔流水，删除会弄丢进销存成本，无法删除。保留为「停用」即可：开单选不到、生产不再扣，"
                 "流水和库存金额都还在。");
  EXPECT_EQ(post(path(mid, "/enable"), json::object()).body["message"], "已启用 标签纸，单耗规则也一起恢复了");
  // Both rules are back without being saved again, so disabling had put this material's rule out
  // of use and not removed it.
  EXPECT_EQ(data("/api/materials/rules?product_id=1").size(), 2u);

  // A disabled material without lines goes, and its rules with it.
  const long long film = new_material({{"name", "封口膜"}});
  ASSERT_EQ(put("/api/materials/rules", {{"product_id", 2}, {"rows", {{{"material_id", film}}}}}).status, 200);
  ASSERT_EQ(post(path(film, "/disable"), json::object()).status, 200);
  EXPECT_EQ(del(path(film)).body["message"], "已彻底删除「封口膜」，同时清掉 1 条单耗。");
  EXPECT_EQ(material(film), nullptr);
  // Asks the table itself, because the rule list hides the rules of a disabled material and would
  // look the same if the row were still there.
  EXPECT_EQ(scalar("SELECT count(*) FROM material_rule WHERE material_id = " + std::to_string(film)), 0);

  // A hand-entered loss books no material line but names the material: it stays, and so does the loss.
  const long long tape = new_material({{"name", "胶带"}});
  ASSERT_EQ(post("/api/losses", {{"material_id", tape}, {"qty", 2}, {"reason", "受潮"}}).status, 200);
  ASSERT_EQ(post(path(tape, "/disable"), json::object()).status, 200);
  expect_refused(del(path(tape)), 400, "「胶带」还有 1 条损耗记录，删除会弄丢损耗明细，无法删除。保留为「停用」即可。");
  EXPECT_NE(material(tape), nullptr);
}

// A code is trimmed; one of blanks only is no code, and the material is numbered as if none were sent.
TEST_F(MaterialsApi, CodesAreTrimmed) {
  const long long trimmed = new_material({{"name", "提手"}, {"code", "  HANDLE-1 "}});
  EXPECT_EQ(material(trimmed)["code"], "HANDLE-1");
  // Trimming comes before the duplicate check and covers the tab as well: what is left is M0001, a
  // code already in use.
  expect_refused(post("/api/materials", {{"name", "重复"}, {"code", " M0001\t"}}), 400, "耗材编码已存在");

  const long long unnamed = new_material({{"name", "吸管"}, {"code", "   "}});
  const long long none = new_material({{"name", "吸管套"}});
  const std::string a = material(unnamed)["code"], b = material(none)["code"];
  // Stops here on an unexpected length, since the next lines index into the code and parse what
  // follows its first letter.
  ASSERT_EQ(a.size(), 5u) << a;
  EXPECT_EQ(a[0], 'M');
  // The two numbers are compared with each other and not with fixed values, because they depend on
  // how many materials the earlier tests made. Dropping the letter leaves digits that stoi reads
  // as decimal despite leading zeros.
  EXPECT_EQ(std::stoi(b.substr(1)), std::stoi(a.substr(1)) + 1) << a << " " << b;
}

// Works on product 5 alone: the rule set it starts with, refusals that must leave it as it was, a
// replacement, a single delete and finally an empty set.
TEST_F(MaterialsApi, RuleSets) {
  auto seeded = data("/api/materials/rules?product_id=5");
  ASSERT_EQ(seeded.size(), 2u);
  EXPECT_EQ(seeded[0]["material_name"], "纸箱");
  EXPECT_EQ(seeded[1]["material_name"], "热缩膜");
  EXPECT_EQ(seeded[1]["per_qty"], 0.04);
  EXPECT_EQ(seeded[1]["unit"], "卷");
  EXPECT_EQ(seeded[1]["product_name"], "500ml×24 箱装水");
  EXPECT_EQ(seeded[1]["trigger_text"], "随生产自动扣");

  const long long stopped = new_material({{"name", "旧瓶盖"}});
  ASSERT_EQ(post(path(stopped, "/disable"), json::object()).status, 200);
  struct Case {
    json body;
    int status;
    std::string detail;
  };
  auto rows = [](json r) { return json{{"product_id", 5}, {"rows", std::move(r)}}; };
  // Where a body breaks two rules, the expected text fixes which is found first: with material 999
  // ahead of a repeated material 2, the unknown one is reported. In the case with material 3 a
  // valid row comes first, so a save that stored rows as it went would show in the comparison
  // after the loop. Row numbers in the 422 text count from 0.
  const std::vector<Case> refused = {
      {{{"product_id", 999}, {"rows", json::array()}}, 404, "产品不存在"},
      {rows({{{"material_id", 2}}, {{"material_id", 2}}}), 400, "同一种耗材只能配一条单耗"},
      {rows({{{"material_id", 2}, {"trigger", "new_bucket"}}}), 400, "单耗只能设为「随生产自动扣」"},
      {rows({{{"material_id", 2}, {"per_qty", 0}}}), 400, "单耗必须大于 0"},
      {rows({{{"material_id", 999}}, {{"material_id", 2}}, {{"material_id", 2}}}), 404, "耗材 999 不存在"},
      {rows({{{"material_id", stopped}}}), 400, "旧瓶盖 已停用，先启用再配单耗"},
      {rows({{{"material_id", 2}}, {{"material_id", 3}}}), 400,
       "「17L 三环桶」是循环桶，不是耗材，不能配单耗。新桶用多少只在「耗材 › 领用」里登记，用途选「出新」。"},
      {rows({{{"per_qty", 1}}}), 422, "rows.0.material_id：必填"},
  };
  for (const auto& c : refused) expect_refused(put("/api/materials/rules", c.body), c.status, c.detail, c.body.dump());
  EXPECT_EQ(data("/api/materials/rules?product_id=5"), seeded);

  auto saved = put("/api/materials/rules", rows({{{"material_id", 2}}, {{"material_id", 6}, {"per_qty", 0.5}}}));
  EXPECT_EQ(saved.body["message"], "已保存 2 条单耗");
  auto now = data("/api/materials/rules?product_id=5");
  // Still two rules, not four: the new rows took the place of the carton and shrink film rules.
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]["material_name"], "瓶盖");
  EXPECT_EQ(now[1]["per_qty"], 0.5);

  const std::string one = "/api/materials/rules/" + now[0]["id"].dump();
  EXPECT_EQ(del(one).body["message"], "已删除");
  expect_refused(del(one), 404, "规则不存在");
  // An empty list is a valid save. It removes the rule for material 6, which the single delete
  // above had left.
  EXPECT_EQ(put("/api/materials/rules", rows(json::array())).body["message"], "已保存 0 条单耗");
  EXPECT_TRUE(data("/api/materials/rules?product_id=5").empty());
}

// One material's balance runs through the whole test: 12.5 and 10 in, 2.5 out, then counts that
// bring it from 20 to 17.5 and to 18.
TEST_F(MaterialsApi, ReceiveIssueAndStocktaking) {
  const long long mid = new_material({{"name", "瓶胚 30g"}, {"unit", "包"}});
  struct Case {
    json body;
    int status;
    std::string detail;
  };
  // A quantity of 0.0004 is above zero but refused like 0, so comparing the raw input with zero
  // would not be enough. The amount limit is separate from the other two: 1e9 pieces at 1000000
  // each pass both single limits but make 1e15, over the 1e12 allowed.
  const std::vector<Case> refused = {
      {{{"material_id", mid}, {"direction", "up"}, {"qty", 1}}, 400, "方向只能是 in 或 out"},
      {{{"material_id", mid}, {"direction", "in"}, {"qty", 0}}, 400, "数量必须大于 0"},
      {{{"material_id", mid}, {"direction", "in"}, {"qty", 0.0004}}, 400, "数量必须大于 0"},
      {{{"material_id", 999}, {"direction", "in"}, {"qty", 1}}, 404, "耗材不存在"},
      {{{"material_id", mid}, {"direction", "out"}, {"qty", 1}}, 400,
       "瓶胚 30g 库存不足（现存 0包），请先做进料入库或盘点"},
      // Bounds: the quantity itself, and the amount it makes with the price.
      {{{"material_id", mid}, {"direction", "in"}, {"qty", 1e10}}, 422, "qty：不能超过 1000000000"},
      {{{"material_id", mid}, {"direction", "in"}, {"qty", 1e9}, {"unit_price", 1000000}}, 422,
       "qty：金额不能超过 1000000000000"},
      {{{"material_id", mid}, {"direction", "in"}, {"qty", 1}, {"unit_price", 1e13}}, 422,
       "unit_price：不能超过 1000000000000"},
  };
  for (const auto& c : refused) expect_refused(post("/api/materials/txn", c.body), c.status, c.detail, c.body.dump());
  EXPECT_EQ(scalar("SELECT count(*) FROM material_txn WHERE material_id = " + std::to_string(mid)), 0);

  auto in = book(mid, "in", 12.5, 120, {{"supplier", "甲厂"}});
  EXPECT_EQ(in.body["message"], "入库 12.5包，瓶胚 30g 现存 12.5包");
  EXPECT_EQ(in.body["data"]["balance"], 12.5);
  // A receipt without a price raises the balance to 22.5 and leaves the material's price at 120.
  EXPECT_EQ(book(mid, "in", 10).status, 200);
  const std::string id = std::to_string(mid);
  EXPECT_EQ(scalar("SELECT unit_price FROM material WHERE id = " + id), 120);  // set by the priced receipt

  auto out = book(mid, "out", 2.5);
  EXPECT_EQ(out.body["message"], "领用 2.5包，瓶胚 30g 现存 20包");
  // All expected columns are conditions on the newest line, so the count is 1 only if every one
  // matches. The request sent a price of 0; the stored 120 was taken from the material.
  EXPECT_EQ(scalar("SELECT count(*) FROM material_txn WHERE id = " + std::to_string(newest_line()) +
                   " AND unit_price = 120 AND purpose = '领用' AND ref_type = 'issue' AND ref_id IS NULL"),
            1);
  expect_refused(book(mid, "out", 21), 400, "瓶胚 30g 库存不足（现存 20包），请先做进料入库或盘点");

  expect_refused(post(path(mid, "/adjust"), {{"qty", 1}}, finance), 403, "无权盘点");
  expect_refused(post(path(999, "/adjust"), {{"qty", 1}}), 404, "耗材不存在");
  expect_refused(post(path(mid, "/adjust"), {{"qty", -1}}), 400, "实盘数量不能为负");
  // Counts the lines of all materials before and after, to show that a stocktaking that finds no
  // difference writes none.
  const long long lines = scalar("SELECT count(*) FROM material_txn");
  EXPECT_EQ(post(path(mid, "/adjust"), {{"qty", 20}}).body["message"], "账实相符，无需调整");
  EXPECT_EQ(scalar("SELECT count(*) FROM material_txn"), lines);

  // The difference 17.5 - 20 = -2.5 is stored as an issue of 2.5: the direction carries the sign
  // and the quantity stays positive.
  EXPECT_EQ(post(path(mid, "/adjust"), {{"qty", 17.5}}).body["message"], "已调整 -2.5包，现库存 17.5包");
  EXPECT_EQ(scalar("SELECT count(*) FROM material_txn WHERE id = " + std::to_string(newest_line()) +
                   " AND direction = 'out' AND qty = 2.5 AND unit_price = 120 AND purpose = '盘点' AND "
                   "ref_type = 'adjust' AND remark = '盘点调整'"),
            1);
  EXPECT_EQ(post(path(mid, "/adjust"), {{"qty", 18}, {"reason", "找到一包"}}, warehouse).body["message"],
            "已调整 +0.5包，现库存 18包");
}

// The balance goes 10, 5, 15 with the three bookings, then to 20 when the issue is undone and to
// 10 when the first receipt is.
TEST_F(MaterialsApi, VoidingLines) {
  const long long mid = new_material({{"name", "胶带"}, {"unit", "卷"}});
  ASSERT_EQ(book(mid, "in", 10, 120).status, 200);
  const long long receipt = newest_line();
  ASSERT_EQ(book(mid, "out", 5).status, 200);
  const long long issue = newest_line();
  ASSERT_EQ(book(mid, "in", 10, 200).status, 200);

  // The reverse of an issue is a receipt at the issue's price, and from then on the newest priced one.
  auto undone = post(void_path(issue), json::object());
  EXPECT_EQ(undone.body["message"], "已撤销：胶带 扣回 5卷，现存 20卷");
  EXPECT_EQ(undone.body["data"]["balance"], 20.0);
  const long long reverse = newest_line();
  EXPECT_EQ(material(mid)["unit_price"], 120);
  EXPECT_EQ(post(void_path(receipt), json::object()).body["message"], "已撤销：胶带 退回 10卷，现存 10卷");

  const std::string m = std::to_string(mid);
  // Both rows come from one INSERT, so the opening line has the highest id and the production line
  // the one before it. The refusals below rely on this by using opening - 1.
  db().exec("INSERT INTO material_txn (material_id, day, direction, qty, ref_type, ref_id, void) VALUES "
            "(" + m + ", '2026-01-05', 'out', 1, 'production', 3, 0), "
            "(" + m + ", '2026-01-01', 'in', 4, 'opening', 1, 0)");
  const long long opening = newest_line();
  struct Case {
    long long tid;
    std::string token;
    int status;
    std::string detail;
  };
  // The receipt is already void when finance asks, but the answer is about the role, so that check
  // comes first.
  const std::vector<Case> refused = {
      {receipt, finance, 403, "仅老板可撤销"},
      {999999, boss, 404, "这笔流水不存在"},
      {issue, boss, 400, "这笔流水已经撤销过了"},
      {reverse, boss, 400, "这是撤销时写下的冲销记录，不能再撤"},
      {opening - 1, boss, 400, "这是生产/出库自动扣的料，请到「生产」或「出库」页撤销对应单据"},
      {opening, boss, 400, "这是期初建账的记录，请到「期初」页整批处理"},
  };
  for (const auto& c : refused)
    expect_refused(post(void_path(c.tid), json::object(), c.token), c.status, c.detail, std::to_string(c.tid));
  // From 10 after the two voids, the inserted lines take 1 and add 4, which gives 13; the refused
  // voids changed nothing.
  EXPECT_EQ(material(mid)["balance"], 13.0);
  // Two voids involve four lines, the originals and their reverses, but just two of them carry
  // void = 1.
  EXPECT_EQ(scalar("SELECT count(*) FROM material_txn WHERE void = 1 AND material_id = " + m), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE action = '撤销耗材流水' AND row_id = " +
                   std::to_string(issue) + " AND detail = '胶带 +5卷（原领用）'"),
            1);
}

// The last receipt is voided at once. It has the newest day, so it would show up at the top of the
// list and in the sums if voided lines were not left out.
TEST_F(MaterialsApi, LineList) {
  const long long mid = new_material({{"name", "热熔胶"}, {"unit", "kg"}});
  ASSERT_EQ(book(mid, "in", 0.333, 100, {{"day", "2026-01-02"}, {"remark", "首批"}}).status, 200);
  ASSERT_EQ(book(mid, "in", 2, 150, {{"day", "2026-01-03"}}).status, 200);
  ASSERT_EQ(book(mid, "out", 1, 0, {{"day", "2026-01-03"}}).status, 200);
  ASSERT_EQ(book(mid, "in", 5, 10, {{"day", "2026-01-04"}}).status, 200);
  ASSERT_EQ(post(void_path(newest_line()), json::object()).status, 200);

  const std::string base = "/api/materials/txn?material_id=" + std::to_string(mid);
  auto list = server->get(base, boss).body;
  EXPECT_EQ(list["total"], 3);
  // The amount adds both directions and is not a difference: 0.333 x 100 + 2 x 150 = 333.3 in,
  // plus 150 out, makes 483.3.
  EXPECT_EQ(list["summary"], json({{"rows", 3}, {"in_qty", 2.333}, {"out_qty", 1}, {"amount", 483.3},
                                   {"in_amount", 333.3}, {"out_amount", 150}, {"unit", "kg"},
                                   {"material_name", "热熔胶"}}));
  EXPECT_EQ(list["days"], json::parse(R"([
      {"day":"2026-01-03","count":2,"in_qty":2,"out_qty":1,"in_amount":300,"out_amount":150},
      {"day":"2026-01-02","count":1,"in_qty":0.333,"out_qty":0,"in_amount":33.3,"out_amount":0}])"));
  EXPECT_EQ(list["data"][0]["direction"], "out");  // newest day, then newest line
  // The issue was sent with price 0 and took the 150 of the newest priced receipt at that moment.
  EXPECT_EQ(list["data"][0]["unit_price"], 150);

  auto by_qty = server->get(base + "&sort=qty&order=asc", boss).body["data"];
  EXPECT_EQ(by_qty[0]["qty"], 0.333);
  // A single line shows its amount as a whole number, 33, while the sums above keep the 33.3.
  EXPECT_EQ(by_qty[0]["amount"], 33);
  EXPECT_EQ(by_qty[0]["material_name"], "热熔胶");

  struct Case {
    std::string query;
    long long total;
  };
  // A range with the same day at both ends includes that day. The purchase filter finds the two
  // receipts that still stand. With voided lines shown there are five: the four booked here and
  // the reverse of the last.
  for (const auto& c : std::vector<Case>{{"&direction=out", 1},
                                         {"&q=%E9%A6%96%E6%89%B9", 1},
                                         {"&q=%E7%83%AD%E7%86%94", 3},
                                         {"&from=2026-01-03&to=2026-01-03", 2},
                                         {"&ref_type=purchase", 2},
                                         {"&show_void=1", 5}})
    EXPECT_EQ(server->get(base + c.query, boss).body["total"], c.total) << c.query;
}

TEST_F(MaterialsApi, BatchVoid) {
  const long long mid = new_material({{"name", "扎带"}});
  std::vector<long long> lines;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(book(mid, "in", 1).status, 200);
    lines.push_back(newest_line());
  }
  const std::string url = "/api/materials/txn/void-batch";
  expect_refused(post(url, {{"ids", {lines[0]}}}, finance), 403, "仅老板可撤销");
  expect_refused(post(url, {{"ids", json::array()}}), 400, "没有选中流水");
  // The limit counts entries, not different ids. The refusal covers the whole request, so the line
  // is still there to be voided in the next step.
  expect_refused(post(url, {{"ids", std::vector<long long>(501, lines[0])}}), 400, "一次最多撤 500 条");

  const std::string a = std::to_string(lines[0]);
  // Repeated ids are not merged: the first one voids the line and the second fails like any line
  // voided before.
  auto twice = post(url, {{"ids", {lines[0], lines[0]}}});
  EXPECT_EQ(twice.body["message"], "已撤销 1 笔，1 笔没撤（#" + a + "：这笔流水已经撤销过了）");
  EXPECT_EQ(twice.body["data"], json({{"done", 1}, {"failed", 1}, {"errors", {"#" + a + "：这笔流水已经撤销过了"}}}));

  // The message quotes the first five errors and ends with an ellipsis, while the data carries all
  // six. The one good line is voided in spite of the failures after it.
  auto many = post(url, {{"ids", {lines[1], 900001, 900002, 900003, 900004, 900005, 900006}}});
  std::string expected = "已撤销 1 笔，6 笔没撤（";
  for (int i = 1; i <= 5; ++i) expected += (i > 1 ? "；#90000" : "#90000") + std::to_string(i) + "：这笔流水不存在";
  EXPECT_EQ(many.body["message"], expected + "…）");
  EXPECT_EQ(many.body["data"]["errors"].size(), 6u);
  EXPECT_EQ(material(mid)["balance"], 0.0);
}
