// Products, customers, departments and special prices over real HTTP, and the seeded starter records.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace pellory::testing;

namespace {

const std::string kBossPassword = "qelmo482";
const std::string kStaffPassword = "580274";

// Appends whole strings, so a three-byte character repeated n times gives n characters but 3n
// bytes. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One server and its database serve the whole suite, so rows pile up from test to test. Tests
// therefore look records up by the ids they created or compare positions relative to each other. A
// test that relies on an exact generated code or an exact search result depends on what the others
// leave behind.
class Master : public ::testing::Test {
 protected:
  // The order matters: the server must exist before any login, and the clerk account can only be
  // created with the boss token and must exist before it logs in.
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", kBossPassword);
    warehouse = server->login("cangku", kStaffPassword);
    high = server->login("caiwu", kStaffPassword);
    // The clerk holds the master permission but only mid weight, which is what separates the
    // general permission check from the special price rule. The one-element list after perms
    // becomes a JSON array, while two-element lists that start with a string become object
    // members.
    auto made = server->post("/api/auth/users",
                             {{"username", "clerk"},
                              {"password", "clerk1"},
                              {"display_name", "录入员"},
                              {"weight", "mid"},
                              {"perms", {"master"}}},
                             boss);
    ASSERT_EQ(made.status, 200) << made.text;
    clerk = server->login("clerk", "clerk1");
  }
  static void TearDownTestSuite() { delete server; }

  // The default token is evaluated at each call, so it picks up the value that the suite setup
  // stored in boss.
  static Answer put(const std::string& path, const json& body, const std::string& token = boss) {
    return server->call("PUT", path, body, token);
  }
  static Answer post(const std::string& path, const json& body, const std::string& token = boss) {
    return server->post(path, body, token);
  }
  // A status other than 200 marks the test as failed but does not stop it; the caller then goes on
  // with whatever the answer holds under data.
  static json data(const std::string& path) {
    auto a = server->get(path, boss);
    EXPECT_EQ(a.status, 200) << path << ": " << a.text;
    return a.body["data"];
  }
  // Also serves as the success check for a create call, so tests that use it need no status
  // assertion of their own.
  static long long new_id(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  // Fetches the full list on each call, including inactive rows, and picks one by id. The result
  // is thus the state stored now, and null if the id is not there.
  static json product(long long id) { return find(data("/api/products?active_only=0"), "id", id); }
  static json customer(long long id) { return find(data("/api/customers?active_only=0"), "id", id); }
  // For example, id 5 with the tail "/prices" gives /api/customers/5/prices.
  static std::string customer_path(long long id, const std::string& tail = "") {
    return "/api/customers/" + std::to_string(id) + tail;
  }
  // Writes to the running server's database directly. The tests use it to set flags such as active
  // and fx_locked without going through a request.
  static void sql(const std::string& statement) { open_db(server->data_dir()).exec(statement); }

  static Server* server;
  static std::string boss, warehouse, high, clerk;
};
Server* Master::server = nullptr;
std::string Master::boss, Master::warehouse, Master::high, Master::clerk;

// Expects P0007, the code after the six starter products. This holds while no earlier test in the
// suite has taken a generated product code, so the test stays first.
TEST_F(Master, ProductCreateCodesAndPlacesAtTheEnd) {
  auto first = post("/api/products", {{"name", "试饮装"}, {"code", ""}});
  EXPECT_EQ(first.body["message"], "产品已添加");
  json a = product(new_id(first));
  // A code that is sent is stored as given, while the empty one above asks for a generated code.
  // Both products take the next free position, whichever way the code came about.
  json b = product(new_id(post("/api/products", {{"name", "礼盒水"}, {"code", "GIFT-1"}, {"spec", "6瓶"}})));
  EXPECT_EQ(a["code"], "P0007");
  EXPECT_EQ(b["code"], "GIFT-1");
  EXPECT_EQ(b["sort_order"].get<long long>(), a["sort_order"].get<long long>() + 1);
  expect_refused(post("/api/products", {{"name", "重复"}, {"code", "GIFT-1"}}), 400, "产品编码已存在");

  // Every listed member, defaults as stored.
  json expected = {
      {"id", a["id"]},        {"code", "P0007"},    {"name", "试饮装"},     {"alias", nullptr},
      {"category", "桶装水"}, {"spec", nullptr},    {"container", nullptr}, {"unit", "桶"},
      {"units_per_case", 1},  {"is_returnable", 0}, {"default_deposit", 0}, {"standard_price", 0},
      {"safety_stock", 0},    {"is_custom", 0},     {"ticket_qty", 1},      {"sort_order", a["sort_order"]},
      {"active", 1},          {"fx_locked", 0},     {"remark", nullptr}};
  // Compares whole objects, so a member that is added, dropped or renamed fails here too. The id
  // and sort_order in the expected value come from the answer itself and are not tested by this
  // line.
  EXPECT_EQ(a, expected);

  // The default listing follows sort_order, so the two new products must be its last two entries,
  // in the order they were created.
  json listed = data("/api/products");
  ASSERT_EQ(listed[listed.size() - 2]["id"], a["id"]);
  ASSERT_EQ(listed.back()["id"], b["id"]);
}

// Names of master records are trimmed; a blank one is refused on create and on edit, and nothing is written.
TEST_F(Master, BlankNamesRefusedAndNamesTrimmed) {
  auto name_of = [](const std::string& table, long long id) {
    auto db = open_db(server->data_dir(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT name FROM " + table + " WHERE id = ?");
    q.bind(1, static_cast<int64_t>(id));
    return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
  };
  auto rows = [](const std::string& table) {
    auto db = open_db(server->data_dir(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
  };
  struct Kind {
    std::string path, table;
  };
  for (const auto& k : {Kind{"/api/products", "product"}, Kind{"/api/customers", "customer"},
                        Kind{"/api/materials", "material"}}) {
    // The count is taken before the refused requests and compared after them, which shows that a
    // refusal leaves no row behind.
    const long long before = rows(k.table);
    // Tabs and newlines count as blank too, not just spaces.
    for (const char* blank : {"", "   ", " \t\n "})
      expect_refused(post(k.path, {{"name", blank}}), 400, "名称不能为空", k.path + " create");
    EXPECT_EQ(rows(k.table), before) << k.path;

    const long long id = new_id(post(k.path, {{"name", "  清泉 "}}));
    EXPECT_EQ(name_of(k.table, id), "清泉") << k.path;
    const std::string one = k.path + "/" + std::to_string(id);
    // The name is blank but the remark is valid, so the request as a whole must be refused because
    // of the one bad field.
    expect_refused(put(one, {{"name", " \t "}, {"remark", "不该写入"}}), 400, "名称不能为空", one);
    EXPECT_EQ(name_of(k.table, id), "清泉") << one;
    ASSERT_EQ(put(one, {{"name", " 山泉 "}}).status, 200) << one;
    EXPECT_EQ(name_of(k.table, id), "山泉") << one;
  }
}

// An update tells three cases apart: a member left out keeps its value, an explicit null clears a
// nullable one, and a value replaces the old one.
TEST_F(Master, ProductUpdateAppliesOnlyWhatIsSent) {
  long long id =
      new_id(post("/api/products", {{"name", "山泉"}, {"spec", "18L"}, {"standard_price", 600}, {"remark", "旧备注"}}));
  std::string path = "/api/products/" + std::to_string(id);
  // Spec is left out and must survive, remark is cleared by null, and code is accepted in the body
  // but ignored.
  auto saved = put(path, {{"name", "山泉水"}, {"code", "HACK"}, {"standard_price", 650}, {"remark", nullptr}});
  EXPECT_EQ(saved.text, R"({"code":200,"message":"已保存"})");
  json p = product(id);
  EXPECT_EQ(p["name"], "山泉水");
  EXPECT_EQ(p["standard_price"], 650);
  EXPECT_EQ(p["remark"], nullptr);
  EXPECT_EQ(p["spec"], "18L");
  // rfind with position 0 is a starts-with test: the generated code still begins with P, so "HACK"
  // was not stored.
  EXPECT_EQ(p["code"].get<std::string>().rfind("P", 0), 0u);

  EXPECT_EQ(put(path, {{"standard_price", 1}}).status, 422);  // name is required
  // Unlike remark, unit cannot be null.
  EXPECT_EQ(put(path, {{"name", "山泉水"}, {"unit", nullptr}}).status, 422);
  // Prices are whole numbers, so a fraction is refused rather than rounded.
  EXPECT_EQ(put(path, {{"name", "山泉水"}, {"standard_price", 1.5}}).status, 422);
  // The product still equals the snapshot taken before the three refused updates, so none of them
  // was applied in part.
  EXPECT_EQ(product(id), p);
  expect_refused(put("/api/products/999999", {{"name", "无"}}), 404, "产品不存在");
  // An id that is not a number fails validation with 422, while a well-formed but unknown id gives
  // 404.
  EXPECT_EQ(put("/api/products/abc", {{"name", "无"}}).status, 422);
}

// The lock covers a change of name, not the record as a whole.
TEST_F(Master, FactoryLinkedNameIsLocked) {
  long long id = new_id(post("/api/products", {{"name", "工厂桶"}, {"standard_price", 500}}));
  sql("UPDATE product SET fx_locked = 1 WHERE id = " + std::to_string(id));
  std::string path = "/api/products/" + std::to_string(id);
  expect_refused(put(path, {{"name", "改名桶"}}), 400,
                 "工厂对接产品名称锁死，不能改（要改请到工厂端改，下次收货自动同步）");
  // Name is required in every product update, so the locked name has to be sent along. Sending it
  // unchanged passes, and the new price is saved.
  EXPECT_EQ(put(path, {{"name", "工厂桶"}, {"standard_price", 550}}).status, 200);
  json p = product(id);
  EXPECT_EQ(p["name"], "工厂桶");
  EXPECT_EQ(p["standard_price"], 550);
}

TEST_F(Master, ProductListAndReorder) {
  long long a = new_id(post("/api/products", {{"name", "甲"}}));
  long long b = new_id(post("/api/products", {{"name", "乙"}}));
  long long c = new_id(post("/api/products", {{"name", "丙"}}));
  // Kept for later: b is left out of the reorder request, so its position must not move.
  long long b_order = product(b)["sort_order"];
  sql("UPDATE product SET active = 0 WHERE id = " + std::to_string(b));
  EXPECT_TRUE(find(data("/api/products"), "id", b).is_null());
  EXPECT_FALSE(find(data("/api/products?active_only=0"), "id", b).is_null());

  // The index in the list becomes sort_order. With c, 999999, a the result is c = 0 and a = 2; the
  // unknown id uses up position 1 without causing an error.
  auto saved = post("/api/products/reorder", {{"ordered_ids", {c, 999999, a}}});
  EXPECT_EQ(saved.body["message"], "产品顺序已保存");
  EXPECT_EQ(product(c)["sort_order"], 0);
  EXPECT_EQ(product(a)["sort_order"], 2);
  EXPECT_EQ(product(b)["sort_order"], b_order);
  // Ordered by position, then id: c now ties with the starter products and follows them.
  json listed = data("/api/products");
  // Gives the index of a product in the listing, or the list size if it is absent, so a missing c
  // cannot pass as standing before a.
  auto at = [&](long long id) {
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i]["id"] == id) return i;
    return listed.size();
  };
  EXPECT_LT(at(6), at(c));
  EXPECT_LT(at(c), at(a));

  // The bad element is the second one, and the error names it by its zero-based index, hence
  // ordered_ids.1.
  auto bad = post("/api/products/reorder", {{"ordered_ids", {1, "x"}}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body["detail"].get<std::string>().rfind("ordered_ids.1：", 0), 0u) << bad.text;
  EXPECT_EQ(post("/api/products/reorder", json::object()).status, 422);
}

// Three refusals are told apart: 401 without a token, 403 for an account without the needed
// permission, and a 403 with its own message for an account that has the permission but too little
// weight.
TEST_F(Master, Permissions) {
  struct Case {
    std::string method, path, token;
    json body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/products", "", nullptr, 401, "请先登录"},
      {"POST", "/api/products", warehouse, {{"name", "x"}}, 403, "当前账号无权执行此操作"},
      {"POST", "/api/customers", warehouse, {{"name", "x"}}, 403, "当前账号无权执行此操作"},
      {"PUT", "/api/customers/1/prices", warehouse, {{"rows", json::array()}}, 403, "当前账号无权执行此操作"},
      {"PUT", "/api/customers/1/prices", clerk, {{"rows", json::array()}}, 403, "只有老板和高权重能改客户专价"},
  };
  for (const auto& c : cases)
    expect_refused(server->call(c.method, c.path, c.body, c.token), c.status, c.detail, c.path);
  // Reading both lists stays open to the warehouse account, which is refused the writes above.
  for (const char* path : {"/api/products", "/api/customers"}) EXPECT_EQ(server->get(path, warehouse).status, 200);
  // The counterpart to the clerk's refusal above: the master permission is enough to create a
  // customer, though not to set prices.
  EXPECT_EQ(post("/api/customers", {{"name", "录入员建的"}}, clerk).status, 200);
}

TEST_F(Master, CustomerCreateUpdateAndSearch) {
  auto made = post("/api/customers", {{"name", "阳光幼儿园"}, {"phone", "13512345678"}, {"address", "东街 8 号"}});
  EXPECT_EQ(made.body["message"], "客户已添加");
  long long id = new_id(made);
  json c = customer(id);
  json expected = {{"id", id},
                   {"code", c["code"]},
                   {"name", "阳光幼儿园"},
                   {"region", nullptr},
                   {"ctype", "水店"},
                   {"contact", nullptr},
                   {"phone", "13512345678"},
                   {"address", "东街 8 号"},
                   {"settle_type", "现结"},
                   {"credit_limit", 0},
                   {"is_big", 0},
                   {"dept_mode", 0},
                   {"remark", nullptr},
                   {"active", 1}};
  // The generated code is copied from the answer into the expected value, so only its leading C is
  // checked, on the next line.
  EXPECT_EQ(c, expected);
  EXPECT_EQ(c["code"].get<std::string>().rfind("C", 0), 0u);

  new_id(post("/api/customers", {{"name", "编码客户"}, {"code", "VIP-9"}}));
  expect_refused(post("/api/customers", {{"name", "重码"}, {"code", "VIP-9"}}), 400, "客户编码已存在");

  std::string path = customer_path(id);
  // As with products, the code in an update is ignored, null clears the phone, and the address
  // that was not sent is kept.
  EXPECT_EQ(put(path, {{"name", "阳光幼儿园"}, {"code", "NEW"}, {"dept_mode", 1}, {"phone", nullptr}}).text,
            R"({"code":200,"message":"已保存"})");
  json after = customer(id);
  EXPECT_EQ(after["dept_mode"], 1);
  EXPECT_EQ(after["phone"], nullptr);
  EXPECT_EQ(after["address"], "东街 8 号");
  EXPECT_EQ(after["code"], c["code"]);
  expect_refused(put(customer_path(999999), {{"name", "无"}}), 404, "客户不存在");
  // The dept_mode flag can be set but not nulled, unlike phone.
  EXPECT_EQ(put(path, {{"name", "阳光幼儿园"}, {"dept_mode", nullptr}}).status, 422);

  // This customer has the search word only in its address, and the next one is inactive, so the
  // cases below can tell both rules apart.
  long long other = new_id(post("/api/customers", {{"name", "河畔超市"}, {"address", "幼儿园对面"}}));
  long long gone = new_id(post("/api/customers", {{"name", "停业幼儿园"}}));
  sql("UPDATE customer SET active = 0 WHERE id = " + std::to_string(gone));
  // Keeps the listing's order, so the comparisons below check the sorting as well as the matches.
  auto ids = [](const json& list) {
    std::vector<long long> out;
    for (const auto& e : list) out.push_back(e["id"].get<long long>());
    return out;
  };
  struct Case {
    std::string query;
    std::vector<long long> ids;
  };
  // The expected lists are exact, so no other test in this suite may create a customer whose name,
  // address or other searched text contains these keywords.
  const std::vector<Case> cases = {
      {"keyword=%20%E5%B9%BC%E5%84%BF%E5%9B%AD%20", {other, id}},  // " 幼儿园 ": name or address, newest first
      {"keyword=%E5%B9%BC%E5%84%BF%E5%9B%AD&active_only=0", {gone, other, id}},
      {"keyword=135123", {}},                 // the phone was cleared
      {"keyword=%27%20OR%201%3D1%20--", {}},  // "' OR 1=1 --" is text, not SQL
  };
  for (const auto& k : cases) EXPECT_EQ(ids(data("/api/customers?" + k.query)), k.ids) << k.query;
  // The keyword decodes to 河畔, the start of the customer's name, so a partial match is enough.
  EXPECT_EQ(ids(data("/api/customers?keyword=%E6%B2%B3%E7%95%94")), std::vector<long long>{other});
}

TEST_F(Master, DepartmentRefusals) {
  long long cid = new_id(post("/api/customers", {{"name", "市一中"}}));
  // The second customer supplies a department that exists but belongs to someone else. Addressing
  // it through the first customer's path must give the same 404 as an unknown id.
  long long neighbour = new_id(post("/api/customers", {{"name", "市二中"}}));
  std::string depts = customer_path(cid, "/depts");
  long long office = new_id(post(depts, {{"name", "办公室"}}));
  long long canteen = new_id(post(depts, {{"name", "食堂"}}));
  long long theirs = new_id(post(customer_path(neighbour, "/depts"), {{"name", "门卫"}}));
  // Disabled on purpose, so that the cases below can show that its name stays taken.
  ASSERT_EQ(post(depts + "/" + std::to_string(canteen) + "/disable", json::object()).status, 200);
  // Forty characters are exactly the limit; one more makes the over-long name used below.
  const std::string forty = repeat("部", 40);

  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string detail;
  };
  const std::string office_path = depts + "/" + std::to_string(office);
  const std::vector<Case> cases = {
      {"POST", customer_path(999999, "/depts"), {{"name", "x"}}, 404, "客户不存在"},
      {"POST", depts, {{"name", "   "}}, 400, "部门名称不能为空"},
      {"POST", depts, {{"name", forty + "部"}}, 400, "部门名称最多 40 个字"},
      {"POST", depts, {{"name", " 办公室 "}}, 400, "市一中 已经有「办公室」这个部门了"},
      {"POST", depts, {{"name", "食堂"}}, 400, "市一中 已经有「食堂」这个部门了"},  // a disabled one counts
      {"PUT", depts + "/" + std::to_string(theirs), {{"name", "x"}}, 404, "部门不存在"},
      {"PUT", office_path, {{"name", ""}}, 400, "部门名称不能为空"},
      {"PUT", office_path, {{"name", forty + "部"}}, 400, "部门名称最多 40 个字"},
      {"PUT", office_path, {{"name", "食堂"}}, 400, "已经有「食堂」这个部门了"},
      {"POST", depts + "/" + std::to_string(theirs) + "/disable", json::object(), 404, "部门不存在"},
      {"POST", depts + "/999999/enable", json::object(), 404, "部门不存在"},
      {"GET", customer_path(999999, "/depts"), nullptr, 404, "客户不存在"},
  };
  for (const auto& c : cases)
    expect_refused(server->call(c.method, c.path, c.body, boss), c.status, c.detail, c.method + " " + c.path);
  // A name of the wrong type fails validation with 422, whereas the text names refused above break
  // a rule and give 400.
  EXPECT_EQ(post(depts, {{"name", 1}}).status, 422);

  // Forty characters of three bytes each are within the limit.
  EXPECT_EQ(put(office_path, {{"name", forty}}).status, 200);
  EXPECT_EQ(put(office_path, {{"name", forty}}).status, 200);  // its own name is no clash
}

TEST_F(Master, DepartmentLifecycle) {
  long long cid = new_id(post("/api/customers", {{"name", "区医院"}, {"dept_mode", 1}}));
  std::string depts = customer_path(cid, "/depts");
  // The surrounding spaces are trimmed before the name is stored, and the message shows the
  // trimmed form.
  auto made = post(depts, {{"name", "  药房 "}, {"sort_order", 2}, {"remark", "二楼"}});
  ASSERT_EQ(made.status, 200) << made.text;
  EXPECT_EQ(made.body["message"], "已添加部门「药房」");
  long long pharmacy = made.body["data"]["id"].get<long long>();
  EXPECT_EQ(made.body["data"], (json{{"id", pharmacy},
                                     {"customer_id", cid},
                                     {"name", "药房"},
                                     {"sort_order", 2},
                                     {"remark", "二楼"},
                                     {"active", 1}}));
  // A null sort_order counts as 0, which puts this department before the pharmacy at 2.
  long long ward = new_id(post(depts, {{"name", "住院部"}, {"sort_order", nullptr}}));
  // Shares position 2 with the pharmacy, so the listing has to break the tie by age: the pharmacy,
  // created first, comes first.
  long long lab = new_id(post(depts, {{"name", "检验科"}, {"sort_order", 2}}));

  // With limit=1 the audit list returns its newest entry, so this must run right after the lab is
  // added and before any other audited action.
  json audit = server->get("/api/system/audit?limit=1", boss).body["data"][0];
  EXPECT_EQ(audit["username"], "admin");
  EXPECT_EQ(audit["action"], "新增部门");
  EXPECT_EQ(audit["target"], "customer_dept");
  EXPECT_EQ(audit["row_id"], lab);
  EXPECT_EQ(audit["detail"], "区医院 · 检验科");

  auto listing = server->get(depts, boss);
  // The department list carries the customer's dept_mode beside data, not inside it.
  EXPECT_EQ(listing.body["dept_mode"], 1);
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& d : data(depts + query)) out.push_back(d["name"]);
    return out;
  };
  EXPECT_EQ(names(""), (std::vector<std::string>{"住院部", "药房", "检验科"}));

  std::string pharmacy_path = depts + "/" + std::to_string(pharmacy);
  // The null moves the pharmacy from 2 to 0, where it ties with the ward. It was created earlier,
  // so it now comes first.
  auto saved = put(pharmacy_path, {{"name", "西药房"}, {"sort_order", nullptr}, {"remark", nullptr}});
  EXPECT_EQ(saved.body["message"], "已保存");
  EXPECT_EQ(saved.body["data"], (json{{"id", pharmacy},
                                      {"customer_id", cid},
                                      {"name", "西药房"},
                                      {"sort_order", 0},
                                      {"remark", nullptr},
                                      {"active", 1}}));

  auto off = post(depts + "/" + std::to_string(ward) + "/disable", json::object());
  EXPECT_EQ(off.text, R"({"code":200,"message":"「住院部」已停用，历史单据不受影响"})");
  EXPECT_EQ(names(""), (std::vector<std::string>{"西药房", "检验科"}));
  // The disabled ward keeps its place between the other two; it is hidden from the default list,
  // not deleted.
  EXPECT_EQ(names("?include_inactive=1"), (std::vector<std::string>{"西药房", "住院部", "检验科"}));
  EXPECT_EQ(find(data(depts + "?include_inactive=1"), "id", ward)["active"], 0);
  EXPECT_EQ(post(depts + "/" + std::to_string(ward) + "/enable", json::object()).body["message"], "「住院部」已启用");
  EXPECT_EQ(names("").size(), 3u);
}

TEST_F(Master, SpecialPrices) {
  long long cid = new_id(post("/api/customers", {{"name", "批发部"}}));
  long long pid =
      new_id(post("/api/products", {{"name", "专价桶"}, {"standard_price", 900}, {"default_deposit", 3000}}));
  long long hidden = new_id(post("/api/products", {{"name", "停售桶"}}));
  sql("UPDATE product SET active = 0 WHERE id = " + std::to_string(hidden));
  std::string prices = customer_path(cid, "/prices");
  // Fetches the list anew on each use, so each check sees what the last save stored.
  auto row_of = [&](long long product_id) { return find(data(prices), "product_id", product_id); };

  json listed = data(prices);
  EXPECT_TRUE(find(listed, "product_id", hidden).is_null());
  // The strict comparison checks ascending order and also that no product appears twice.
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1]["product_id"], listed[i]["product_id"]);
  // A product without a special record is still listed, with its standard values and null for both
  // special ones.
  EXPECT_EQ(row_of(pid), (json{{"product_id", pid},
                               {"product_name", "专价桶"},
                               {"unit", "桶"},
                               {"standard_price", 900},
                               {"default_deposit", 3000},
                               {"price", nullptr},
                               {"deposit", nullptr}}));

  // The finance account (weight high) and the boss may save; one value may stay null.
  auto saved = put(prices, {{"rows", {{{"product_id", pid}, {"price", 800}}}}}, high);
  EXPECT_EQ(saved.text, R"({"code":200,"message":"客户专价已保存"})");
  EXPECT_EQ(row_of(pid)["price"], 800);
  // The deposit was not sent, and reads back as null rather than as the product's standard deposit
  // of 3000.
  EXPECT_EQ(row_of(pid)["deposit"], nullptr);
  // A deposit of 0 is a real special value and must not be treated like null.
  ASSERT_EQ(put(prices, {{"rows", {{{"product_id", pid}, {"price", 750}, {"deposit", 0}}}}}).status, 200);
  EXPECT_EQ(row_of(pid)["price"], 750);
  EXPECT_EQ(row_of(pid)["deposit"], 0);

  // Both null removes the special record.
  ASSERT_EQ(put(prices, {{"rows", {{{"product_id", pid}, {"price", nullptr}, {"deposit", nullptr}}}}}).status, 200);
  EXPECT_EQ(row_of(pid)["price"], nullptr);
  EXPECT_EQ(row_of(pid)["deposit"], nullptr);
  // Counts the rows in the table, because a leftover record with two nulls would look the same in
  // the listing as no record.
  auto db = open_db(server->data_dir(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM customer_price WHERE customer_id = " + std::to_string(cid)).getInt(),
            0);

  // A product that does not exist breaks the foreign key; nothing of the request is kept.
  auto broken = put(prices, {{"rows", {{{"product_id", pid}, {"price", 1}}, {{"product_id", 999999}, {"price", 1}}}}});
  // The first row is valid on its own, and its price of 1 must not survive the failure of the
  // second.
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body["detail"], "关联的数据不存在或已被删除，请刷新后重试");
  EXPECT_EQ(row_of(pid)["price"], nullptr);

  expect_refused(put(customer_path(999999, "/prices"), {{"rows", json::array()}}), 404, "客户不存在");
  expect_refused(server->get(customer_path(999999, "/prices"), boss), 404, "客户不存在");
  auto invalid = put(prices, {{"rows", {{{"price", 1}}}}});
  EXPECT_EQ(invalid.status, 422);
  // The error path names the row by its zero-based index and then the missing member.
  EXPECT_EQ(invalid.body["detail"].get<std::string>().rfind("rows.0.product_id：", 0), 0u) << invalid.text;
  // The first row is valid, so the error must point to row 1. The deposit of -2e12 lies below the
  // lower limit of -1e12 quoted in the message.
  auto huge = put(prices, {{"rows", {{{"product_id", pid}, {"price", 1}}, {{"product_id", pid}, {"deposit", -2e12}}}}});
  EXPECT_EQ(huge.status, 422);
  EXPECT_EQ(huge.body["detail"], "rows.1.deposit：不能低于 -1000000000000") << huge.text;
}

// The token is issued while the weight is high and is used again after the weight drops. The
// refusal shows that the right is taken from the stored account on each request, not from the
// login.
TEST_F(Master, SpecialPriceRightFollowsTheStoredWeight) {
  ASSERT_EQ(post("/api/auth/users",
                 {{"username", "pricer"}, {"password", "pricer1"}, {"display_name", "定价"}, {"weight", "high"}})
                .status,
            200);
  std::string token = server->login("pricer", "pricer1");
  long long cid = new_id(post("/api/customers", {{"name", "权重客户"}}));
  // An empty list of rows writes no prices, so the outcome depends on the right alone.
  json rows = {{"rows", json::array()}};
  EXPECT_EQ(put(customer_path(cid, "/prices"), rows, token).status, 200);

  long long uid = find(server->get("/api/auth/users", boss).body["data"], "username", "pricer")["id"];
  // The master permission is granted along with the lower weight, so the refusal that follows
  // comes from the weight rule and not from a missing permission.
  ASSERT_EQ(put("/api/auth/users/" + std::to_string(uid), {{"weight", "mid"}, {"perms", {"master"}}}).status, 200);
  expect_refused(put(customer_path(cid, "/prices"), rows, token), 403, "只有老板和高权重能改客户专价");
}

// ---- seeding, on servers of their own ----

std::vector<std::string> codes(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["code"]);
  return out;
}

TEST(MasterSeed, StarterCatalogueOnlyWhenNoProductExists) {
  // Three servers run on this one directory in turn. Each of the first two sits in its own block,
  // so it is destroyed before the test opens or changes the database.
  fs::path dir = temp_dir("seed");
  const std::vector<std::string> starters = {"P0001", "P0002", "P0003", "P0004", "P0005", "P0006"};
  {
    Server server({}, {"--silent"}, dir);
    std::string boss = server.login("admin", kBossPassword);
    json products = server.get("/api/products", boss).body["data"];
    EXPECT_EQ(codes(products), starters);
    json p5 = products[4];
    EXPECT_EQ(p5["name"], "500ml×24 箱装水");
    EXPECT_EQ(p5["container"], "24瓶箱");
    EXPECT_EQ(p5["unit"], "箱");
    EXPECT_EQ(p5["units_per_case"], 24);
    EXPECT_EQ(p5["standard_price"], 1600);
    EXPECT_EQ(products[0]["is_returnable"], 1);
    EXPECT_EQ(products[0]["default_deposit"], 2000);
    EXPECT_EQ(products[0]["safety_stock"], 500);
    EXPECT_EQ(products[0]["ticket_qty"], 1);
    // Without the demo setting a new database starts with no customers, inactive ones included.
    EXPECT_TRUE(server.get("/api/customers?active_only=0", boss).body["data"].empty());
    // The rename marks the product, so the later starts show whether it was kept or seeded again.
    ASSERT_EQ(server.call("PUT", "/api/products/1", {{"name", "三环桶（改）"}}, boss).status, 200);
  }
  {
    auto db = open_db(dir, SQLite::OPEN_READONLY);
    SQLite::Statement q(db,
                        "SELECT code, name, unit, spec, is_returnable, safety_stock, unit_price, container "
                        "FROM material ORDER BY id");
    std::vector<std::string> seen;
    while (q.executeStep()) seen.push_back(q.getColumn(0).getString());
    EXPECT_EQ(seen, (std::vector<std::string>{"M0001", "M0002", "M0003", "M0004", "M0005", "M0006", "M0007"}));
    // One material is checked in detail, including that a spec without a value is stored as NULL
    // and not as an empty string.
    SQLite::Statement m3(db,
                         "SELECT name, is_returnable, safety_stock, unit_price, container, spec FROM material "
                         "WHERE code = 'M0003'");
    ASSERT_TRUE(m3.executeStep());
    EXPECT_EQ(m3.getColumn(0).getString(), "17L 三环桶");
    EXPECT_EQ(m3.getColumn(1).getInt(), 1);
    EXPECT_EQ(m3.getColumn(2).getDouble(), 100.0);
    EXPECT_EQ(m3.getColumn(3).getInt(), 1800);
    EXPECT_EQ(m3.getColumn(4).getString(), "三环桶");
    EXPECT_TRUE(m3.isColumnNull(5));
  }
  // Leaves just the renamed product, to show that a single row is enough to stop the seeding.
  open_db(dir).exec("DELETE FROM product WHERE id > 1");
  {
    Server server({}, {"--silent"}, dir);
    json products = server.get("/api/products", server.login("admin", kBossPassword)).body["data"];
    ASSERT_EQ(products.size(), 1u);  // one edited product is left alone
    EXPECT_EQ(products[0]["name"], "三环桶（改）");
  }
  {
    auto db = open_db(dir);
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec("DELETE FROM product");
  }
  Server server({}, {"--silent"}, dir);
  json products = server.get("/api/products", server.login("admin", kBossPassword)).body["data"];
  EXPECT_EQ(codes(products), starters);
  // The starter name is back in place of the edited one, so the catalogue was built afresh once
  // the table was empty.
  EXPECT_EQ(products[0]["name"], "17L 三环桶装水");
}

TEST(MasterSeed, DemoCustomersOnlyWhenAsked) {
  // The setting is passed in the environment map; the test above starts its servers with an empty
  // one and gets no customers.
  Server server(std::map<std::string, std::string>{{"KF_SEED_DEMO", "1"}});
  json customers = server.get("/api/customers", server.login("admin", kBossPassword)).body["data"];
  ASSERT_EQ(customers.size(), 2u);
  json shop = customers[1], unit = customers[0];  // newest first
  EXPECT_EQ(shop["code"], "C0001");
  EXPECT_EQ(shop["name"], "示例·水店");
  EXPECT_EQ(shop["region"], "直营");
  EXPECT_EQ(shop["ctype"], "水店");
  EXPECT_EQ(shop["phone"], "13800000000");
  EXPECT_EQ(shop["is_big"], 0);
  EXPECT_EQ(unit["code"], "C0002");
  EXPECT_EQ(unit["name"], "示例·单位客户");
  EXPECT_EQ(unit["ctype"], "单位");
  EXPECT_EQ(unit["settle_type"], "月结");
  EXPECT_EQ(unit["is_big"], 1);
  EXPECT_EQ(unit["dept_mode"], 0);
}

}  // namespace
