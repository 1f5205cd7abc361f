// Retiring products, customers and departments over real HTTP: who may, in which order the refusals come, the
// counted lists of what still refers to a record, what a delete takes with it, and the foreign keys that stop a
// delete outright. Records and business lines are booked straight into the server's database file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Drives the disable, enable and delete endpoints and compares their answers with the rows left in
// the database. The fixture starts one store and one staff login for the suite; the helpers insert
// rows and commit them, the endpoints are called with the boss's or the staff token, and counting
// queries read the outcome. The tests share the store, so they create their own records under
// their own names and count by id or as a difference. Products and customers that are to reach the
// later delete checks are inserted inactive or disabled first, because an active one is refused
// before its references are counted.
constexpr const char* kDay = "2026-11-01";

// The members are static because gtest builds a new object for each test, while the store and the
// staff token have to last for the whole suite.
class Retire : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    // This user gets high weight and the master permission and is still expected to be refused, so
    // the 403 cases show that those rights do not replace being the boss.
    auto made = server->post("/api/auth/users", {{"username", "laoli"}, {"password", "仓管密码12"},
                                                 {"display_name", "老李"}, {"weight", "high"},
                                                 {"perms", {"master"}}}, boss);
    // A failed assertion returns from this function at once, which leaves staff empty.
    ASSERT_EQ(made.status, 200) << made.text;
    staff = server->login("laoli", "仓管密码12");
  }

  // Runs one statement in a writer session of its own and returns the last inserted id. Texts are
  // bound in order, with SQLite's parameter numbers starting at 1; callers splice ids and flags
  // into the SQL through n(). The commit comes before the return, so the next request to the
  // server can see the row.
  static long long exec(const std::string& sql, const std::vector<std::string>& texts = {}) {
    db::Session s = db::Session::writer();
    auto q = s.prepare(sql);
    for (size_t i = 0; i < texts.size(); ++i) q.bind(static_cast<int>(i) + 1, texts[i]);
    q.exec();
    long long id = s.last_id();
    s.commit();
    return id;
  }
  static std::string n(long long id) { return std::to_string(id); }

  static long long product(const std::string& name, int active = 1, int fx_locked = 0) {
    return exec("INSERT INTO product (name, active, fx_locked) VALUES (?, " + n(active) + ", " + n(fx_locked) + ")",
                {name});
  }
  static long long customer(const std::string& name, int active = 1) {
    return exec("INSERT INTO customer (name, active) VALUES (?, " + n(active) + ")", {name});
  }
  static long long dept(long long customer_id, const std::string& name) {
    return exec("INSERT INTO customer_dept (customer_id, name) VALUES (" + n(customer_id) + ", ?)", {name});
  }
  // Inserts a bare order without items, which is enough to count as an order of the customer.
  // Tests that need a product or a department on it add an outbound_item themselves.
  static long long order(long long customer_id, long long dept_id = 0) {
    // The counter outlives the single test, so the numbers run T1, T2, T3 and no two orders made
    // here share an order_no.
    static int seq = 0;
    return exec("INSERT INTO outbound_order (order_no, day, customer_id, dept_id) VALUES ('T" + n(++seq) + "', '" +
                kDay + "', " + n(customer_id) + ", " + n(dept_id) + ")");
  }
  // Counts by action and row id together, so audit lines that other tests leave in the shared
  // store do not disturb the result.
  static long long audits(const std::string& action, long long row_id) {
    return count("SELECT count(*) FROM audit_log WHERE action = '" + action + "' AND row_id = " + n(row_id));
  }

  // The default token is evaluated at each call, after the suite's setup has run, so boss is
  // filled by then. DELETE is sent with a JSON null as its body, the other methods with an empty
  // object.
  static Answer call(const std::string& method, const std::string& path, const std::string& token = boss) {
    return server->call(method, path, method == "DELETE" ? json(nullptr) : json::object(), token);
  }

  static std::string staff;
};
std::string Retire::staff;

// Rebuilds the whole counted refusal, so an expected text differs only in the name and the list:
// 老客乙 with "出库单 1 条" gives the sentence for a customer with one order.
std::string refusal(const std::string& name, const std::string& list) {
  return "「" + name + "」还有业务记录（" + list +
         "），删除会弄丢历史账，无法删除。保留为「停用」即可：开单选不到、历史照常显示。";
}

}  // namespace

// Each endpoint's refusals in their order: the role before the record, the record before its state, and a
// refusal changes nothing.
TEST_F(Retire, RefusalOrder) {
  // Each record is set up to get past the earlier checks and fail at one: the live product fails
  // because it is active, the locked one because of fx_locked, and 老客乙 is already inactive, so
  // only its order can stop the delete.
  const long long live = product("在售水");
  const long long locked = product("工厂水", 1, 1);
  const long long owner = customer("单位甲");
  const long long used = customer("老客乙", 0);
  order(used);
  const long long d = dept(owner, "一科");
  struct Case {
    std::string method, path, token;
    int status;
    std::string detail;
  };
  // A staff call on the missing id 999999 must answer 403 and not 404, which shows the role is
  // checked first. Department d exists but belongs to owner, so asking for it under customer
  // 999999 is a 404: the path's customer has to match as well.
  const std::vector<Case> cases = {
      {"POST", "/api/products/999999/disable", staff, 403, "仅老板可停用"},
      {"POST", "/api/products/999999/disable", boss, 404, "产品不存在"},
      {"POST", "/api/products/" + n(locked) + "/disable", boss, 400,
       "工厂对接产品不能停用（停了下次收货会自动重建成重复档案）；不卖了请到工厂端下架"},
      {"POST", "/api/products/999999/enable", staff, 403, "仅老板可启用"},
      {"POST", "/api/products/999999/enable", boss, 404, "产品不存在"},
      {"DELETE", "/api/products/999999", staff, 403, "仅老板可删除"},
      {"DELETE", "/api/products/999999", boss, 404, "产品不存在"},
      {"DELETE", "/api/products/" + n(live), boss, 400, "请先「停用」该产品，停用后才可删除"},
      {"POST", "/api/customers/999999/disable", staff, 403, "仅老板可停用"},
      {"POST", "/api/customers/999999/disable", boss, 404, "客户不存在"},
      {"POST", "/api/customers/999999/enable", staff, 403, "仅老板可恢复客户"},
      {"POST", "/api/customers/999999/enable", boss, 404, "客户不存在"},
      {"DELETE", "/api/customers/999999", staff, 403, "仅老板可删除"},
      {"DELETE", "/api/customers/999999", boss, 404, "客户不存在"},
      {"DELETE", "/api/customers/" + n(owner), boss, 400, "请先「停用」该客户，停用后才可删除"},
      {"DELETE", "/api/customers/" + n(used), boss, 400, refusal("老客乙", "出库单 1 条")},
      {"DELETE", "/api/customers/" + n(owner) + "/depts/" + n(d), staff, 403, "当前账号无权执行此操作"},
      {"DELETE", "/api/customers/999999/depts/" + n(d), boss, 404, "部门不存在"},
      {"DELETE", "/api/customers/" + n(owner) + "/depts/999999", boss, 404, "部门不存在"},
  };
  // Taken after the setup and before the first call, so the comparison after the loop covers the
  // refused requests alone.
  const long long lines = count("SELECT count(*) FROM audit_log");
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.text;
    EXPECT_EQ(r.body["detail"], c.detail) << c.method << " " << c.path;
  }
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), lines);
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE active = 1 AND id IN (" + n(live) + ", " + n(locked) + ")"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id IN (" + n(owner) + ", " + n(used) + ")"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM customer_dept WHERE id = " + n(d)), 1);
}

// Disabling takes the consumption rules along and enabling brings all of them back; a second disable only says so.
// Deleting the disabled product takes its rules and special prices with it.
TEST_F(Retire, ProductLifecycle) {
  const long long p = product("小瓶水");
  const long long c = customer("散客丙");
  // Two rules are needed to tell "all rules" from "the first rule": the counts below go from 2 to
  // 0 on disabling and back to 2 on enabling.
  exec("INSERT INTO material_rule (product_id, material_id, per_qty, active) VALUES (" + n(p) + ", 1, 1, 1)");
  exec("INSERT INTO material_rule (product_id, material_id, per_qty, active) VALUES (" + n(p) + ", 2, 1, 1)");
  exec("INSERT INTO customer_price (customer_id, product_id, price) VALUES (" + n(c) + ", " + n(p) + ", 300)");
  const std::string path = "/api/products/" + n(p);
  const std::string rules = "SELECT count(*) FROM material_rule WHERE active = 1 AND product_id = " + n(p);

  auto off = call("POST", path + "/disable");
  ASSERT_EQ(off.status, 200) << off.text;
  EXPECT_EQ(off.body["message"], "已停用 小瓶水，开单选不到它了；库存、欠桶、历史单据照旧保留，随时可启用回来。");
  EXPECT_EQ(count(rules), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = '停用产品' AND target = 'product' AND username = "
                  "'admin' AND detail = '小瓶水' AND row_id = " + n(p)),
            1);
  // The name is searched in the raw response text, so it must not be part of another listed
  // product's name.
  EXPECT_EQ(server->get("/api/products", boss).text.find("小瓶水"), std::string::npos);

  auto again = call("POST", path + "/disable");
  EXPECT_EQ(again.body["message"], "小瓶水 本来就是停用状态");
  // Still 1 after two disable calls: the repeated one answers with its own message and writes no
  // audit line.
  EXPECT_EQ(audits("停用产品", p), 1);

  auto on = call("POST", path + "/enable");
  EXPECT_EQ(on.body["message"], "已启用 小瓶水，单耗规则也一起恢复了");
  EXPECT_EQ(count(rules), 2);
  EXPECT_EQ(audits("启用产品", p), 1);

  // Enabling made the product active again, so it has to be disabled once more before the delete
  // can pass. The rules and the price are configuration and do not count as business records, so
  // they do not block it.
  ASSERT_EQ(call("POST", path + "/disable").status, 200);
  auto gone = call("DELETE", path);
  ASSERT_EQ(gone.status, 200) << gone.text;
  EXPECT_EQ(gone.body["message"], "已彻底删除「小瓶水」，它的单耗和客户专价一并清掉了。");
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE id = " + n(p)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM material_rule WHERE product_id = " + n(p)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM customer_price WHERE product_id = " + n(p)), 0);
  // The audit line is looked up by the id of a product that no longer exists; it has to outlive
  // the row it describes.
  EXPECT_EQ(audits("删除产品", p), 1);
}

// Orders made and voided through the real endpoints still count: two voided items are "出库 2 条", and their stock
// lines (the opening stock, two sales, two reversals) count as well.
TEST_F(Retire, VoidedOutboundItemsStillCount) {
  const long long p = product("退单水");
  const long long c = customer("散客丁");
  {
    // The block ends the writer session before the requests below, because SQLite lets only one
    // connection write at a time. The opening stock is also one of the five stock lines expected
    // later.
    db::Session s = db::Session::writer();
    services::move_stock(s, p, 10, "adjust");
    s.commit();
  }
  for (int i = 0; i < 2; ++i) {
    auto made = server->post("/api/outbound",
                             {{"customer_id", c}, {"day", kDay}, {"driver", "老周"},
                              {"items", {{{"product_id", p}, {"qty", 1}}}}},
                             boss);
    ASSERT_EQ(made.status, 200) << made.text;
    ASSERT_EQ(server->post("/api/outbound/" + made.body["data"]["id"].dump() + "/void", json::object(), boss).status,
              200);
  }
  ASSERT_EQ(call("POST", "/api/products/" + n(p) + "/disable").status, 200);
  auto r = call("DELETE", "/api/products/" + n(p));
  EXPECT_EQ(r.status, 400);
  // Ledger lines are 1 for the opening stock, 2 for the sales and 2 for their reversals, which
  // makes 5. Kinds with no lines are left out of the sentence, so production and containers do not
  // appear.
  EXPECT_EQ(r.body["detail"], refusal("退单水", "出库 2 条、库存流水 5 条"));
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE id = " + n(p)), 1);
}

// Every kind of line is counted and named in its fixed order, whatever order the lines were written in.
TEST_F(Retire, ReferenceListsInTheirOrder) {
  const long long p = product("全能水", 0);
  const long long c = customer("全能客", 0);
  const std::string P = n(p), C = n(c);
  // This one voided line names both the customer and the product, so it has to show up as 1 in
  // each of the two lists below.
  exec("INSERT INTO bucket_txn (day, customer_id, product_id, direction, void) VALUES ('2026-11-01', " + C + ", " + P +
       ", 'out', 1)");
  exec("INSERT INTO stock_ledger (day, product_id, direction, qty) VALUES ('2026-11-01', " + P + ", 'in', 3)");
  exec("INSERT INTO stock_ledger (day, product_id, direction, qty) VALUES ('2026-11-01', " + P + ", 'out', 1)");
  // The order counts for the customer, while the item added to it counts for the product.
  const long long o = order(c);
  exec("INSERT INTO outbound_item (order_id, product_id, qty) VALUES (" + n(o) + ", " + P + ", 1)");
  exec("INSERT INTO production_batch (batch_no, product_id, day, qty) VALUES ('B1', " + P + ", '2026-11-01', 3)");
  exec("INSERT INTO settlement (customer_id, period_start, period_end) VALUES (" + C + ", '2026-11-01', '2026-11-30')");
  exec("INSERT INTO ticket_txn (day, customer_id, direction, qty) VALUES ('2026-11-01', " + C + ", 'in', 10)");
  exec("INSERT INTO ticket_txn (day, customer_id, direction, qty) VALUES ('2026-11-01', " + C + ", 'out', 1)");
  exec("INSERT INTO payment (day, customer_id, amount, status) VALUES ('2026-11-01', " + C + ", 100, 'VOID')");

  // Expected order for a product: production, outbound, stock, containers. The container line was
  // written first and is still listed last.
  EXPECT_EQ(call("DELETE", "/api/products/" + P).body["detail"],
            refusal("全能水", "生产 1 条、出库 1 条、库存流水 2 条、欠桶 1 条"));
  // Expected order for a customer: orders, payments, container lines, tickets, settlements. The
  // voided payment counts as 1, and the two ticket lines, one in and one out, count as 2.
  EXPECT_EQ(call("DELETE", "/api/customers/" + C).body["detail"],
            refusal("全能客", "出库单 1 条、收款 1 条、欠桶流水 1 条、水票 2 条、结算单 1 条"));
}

// A customer: a second disable writes no audit line; enabling puts it back; a clean disabled customer goes with its
// special prices, departments and container accounts.
TEST_F(Retire, CustomerLifecycle) {
  const long long c = customer("单位戊");
  const long long p = product("专价水");
  dept(c, "一科");
  dept(c, "二科");
  exec("INSERT INTO customer_price (customer_id, product_id, price) VALUES (" + n(c) + ", " + n(p) + ", 300)");
  // An account row without any container line behind it is not a business record, so it goes with
  // the customer instead of blocking the delete.
  exec("INSERT INTO bucket_account (customer_id, dept_id, container) VALUES (" + n(c) + ", 0, '三环桶')");
  const std::string path = "/api/customers/" + n(c);

  auto off = call("POST", path + "/disable");
  EXPECT_EQ(off.body["message"], "已停用 单位戊，开单选不到它了；历史账单和欠桶账照旧保留，随时可启用回来。");
  EXPECT_EQ(call("POST", path + "/disable").body["message"], "单位戊 本来就是停用状态");
  EXPECT_EQ(audits("停用客户", c), 1);
  EXPECT_EQ(server->get("/api/customers", boss).text.find("单位戊"), std::string::npos);

  auto on = call("POST", path + "/enable");
  EXPECT_EQ(on.body["message"], "已把「单位戊」放回客户列表");
  EXPECT_EQ(audits("恢复客户", c), 1);
  // Here count() reads the value of active itself and not a number of rows; 1 means the customer
  // is enabled.
  EXPECT_EQ(count("SELECT active FROM customer WHERE id = " + n(c)), 1);

  ASSERT_EQ(call("POST", path + "/disable").status, 200);
  auto gone = call("DELETE", path);
  ASSERT_EQ(gone.status, 200) << gone.text;
  EXPECT_EQ(gone.body["message"], "已彻底删除客户「单位戊」。");
  for (const char* table : {"customer_price", "customer_dept", "bucket_account"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE customer_id = " + n(c)), 0) << table;
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = " + n(c)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM customer_price WHERE product_id = " + n(p)), 0);
  EXPECT_EQ(audits("删除客户", c), 1);
}

// A department that only a voided payment names stays, as does one on a container line or an order line; one that
// nothing names is deleted.
TEST_F(Retire, DepartmentDelete) {
  const long long c = customer("单位己");
  const long long paid = dept(c, "财务科");
  const long long bucket = dept(c, "后勤科");
  const long long item = dept(c, "保卫科");
  const long long clean = dept(c, "新科");
  exec("INSERT INTO payment (day, customer_id, dept_id, amount, status) VALUES ('2026-11-01', " + n(c) + ", " +
       n(paid) + ", 500, 'VOID')");
  exec("INSERT INTO bucket_txn (day, customer_id, dept_id, direction) VALUES ('2026-11-01', " + n(c) + ", " +
       n(bucket) + ", 'out')");
  // The order is created with department 0, so only its item line ties 保卫科 to a document.
  const long long o = order(c);
  exec("INSERT INTO outbound_item (order_id, product_id, dept_id, qty) VALUES (" + n(o) + ", 1, " + n(item) + ", 1)");
  const std::string base = "/api/customers/" + n(c) + "/depts/";
  // Only the first entry spells out std::pair; the others take their type from it. All three
  // departments must get the same sentence, whichever table refers to them.
  for (auto [id, name] : {std::pair{paid, "财务科"}, {bucket, "后勤科"}, {item, "保卫科"}}) {
    auto r = call("DELETE", base + n(id));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body["detail"], "「" + std::string(name) + "」已经有单据或桶账，不能删除；请改成「停用」（历史记录照旧能查）");
  }
  // All four departments are still there: three were refused and 新科 has not been tried yet.
  EXPECT_EQ(count("SELECT count(*) FROM customer_dept WHERE customer_id = " + n(c)), 4);

  auto r = call("DELETE", base + n(clean));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["message"], "已删除部门「新科」");
  EXPECT_EQ(count("SELECT count(*) FROM customer_dept WHERE id = " + n(clean)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = '删除部门' AND target = 'customer_dept' AND detail = "
                  "'新科' AND row_id = " + n(clean)),
            1);
}

// Tables outside the reference lists still hold the customer through their foreign keys: the delete answers the
// constraint sentence and leaves the customer, its configuration and the audit log as they were.
TEST_F(Retire, ForeignKeysStopTheDelete) {
  std::vector<std::pair<std::string, long long>> held;
  // The customer is inserted inactive and has nothing that the counted list covers, so the delete
  // gets past both of those refusals and reaches the foreign key.
  const long long debtor = customer("欠款客", 0);
  const long long batch = exec("INSERT INTO opening_batch (day) VALUES ('2026-01-01')");
  exec("INSERT INTO opening_txn (batch_id, day, customer_id, amount) VALUES (" + n(batch) + ", '2026-01-01', " +
       n(debtor) + ", 5000)");
  held.emplace_back("opening debt", debtor);
  // Demand orders come with the ordering channel; where that table exists, it holds its customer the same way.
  if (count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'demand_order'") == 1) {
    const long long asker = customer("订水客", 0);
    exec("INSERT INTO demand_order (order_no, day, customer_id, items) VALUES ('DO202611010001', '2026-11-01', " +
         n(asker) + ", '[]')");
    held.emplace_back("demand order", asker);
  }
  for (const auto& [what, c] : held) {
    // The department and the price are rows that a successful delete would remove. With one of
    // each, a delete that stopped halfway would show up as a count of 0 below.
    dept(c, "一科");
    exec("INSERT INTO customer_price (customer_id, product_id, price) VALUES (" + n(c) + ", 1, 300)");
    const long long lines = count("SELECT count(*) FROM audit_log");
    auto r = call("DELETE", "/api/customers/" + n(c));
    // The status 500 sets this case apart from the counted refusals, which answer 400 with a list.
    EXPECT_EQ(r.status, 500) << what << " " << r.text;
    EXPECT_EQ(r.body["detail"], "关联的数据不存在或已被删除，请刷新后重试") << what;
    EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = " + n(c)), 1) << what;
    EXPECT_EQ(count("SELECT count(*) FROM customer_dept WHERE customer_id = " + n(c)), 1) << what;
    EXPECT_EQ(count("SELECT count(*) FROM customer_price WHERE customer_id = " + n(c)), 1) << what;
    EXPECT_EQ(count("SELECT count(*) FROM audit_log"), lines) << what;
  }
}
