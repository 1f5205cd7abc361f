// Dictionaries and the customer and product import over real HTTP: the editable kinds with their refusals and
// audit lines, the templates, imports written with our own workbook writer (and by LibreOffice), the upload
// bounds, and an import that fails at its audit line keeping nothing.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <zip.h>

#include "core/xlsx.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

const std::string kBossPassword = "qelmo482";
const std::string kStaffPassword = "580274";
// Three different uploads below expect this one text: plain CSV, a workbook with bytes appended,
// and a workbook that inflates too far. Size and row limits have texts of their own, so the text
// tells which check refused an upload.
const char* const kUnreadable = "读不了这个文件：请用 .xlsx 格式（Excel 里「另存为 → Excel 工作簿」）";

// Cells of a sheet: text, number, or nothing.
xlsx::Value T(const char* s) { return std::string(s); }
// A number cell. Digits passed through T make a text cell instead, and the tests mix both on
// purpose: a price given as T("4.5") and one given as N(20) must both be read as amounts.
xlsx::Value N(double d) { return d; }
// An empty cell. It also holds a place in a row, so that a later value such as a credit limit
// stays under its own header.
const xlsx::Value E{};

// The first element of `rows` becomes row 1 of the sheet. Row numbers in the expected error texts
// therefore count the header: the first data row below it is row 2.
std::string workbook(std::vector<std::vector<xlsx::Value>> rows) { return xlsx::write({{"Sheet1", {}, std::move(rows)}}); }

// The workbook with `blanks` spaces added inside its sheet's data, repacked.
std::string padded(const std::string& bytes, size_t blanks) {
  const fs::path file = temp_dir("zip") / "padded.xlsx";
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before zip_open reads it.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  int err = 0;
  zip_t* z = zip_open(file.c_str(), 0, &err);
  const char* name = "xl/worksheets/sheet1.xml";
  // The size from zip_stat is the uncompressed one, and zip_fread returns uncompressed bytes, so
  // `xml` holds the whole sheet as text.
  zip_stat_t st;
  zip_stat(z, name, 0, &st);
  std::string xml(st.size, '\0');
  zip_file_t* f = zip_fopen(z, name, 0);
  zip_fread(f, xml.data(), xml.size());
  zip_fclose(f);
  // The blanks go after the last row, where they belong to no cell, so the sheet's data is
  // unchanged. If the closing tag were not found, insert would throw std::out_of_range instead of
  // quietly making a workbook without padding.
  xml.insert(xml.find("</sheetData>"), std::string(blanks, ' '));
  // The archive reads the new content when it closes.
  zip_file_add(z, name, zip_source_buffer(z, xml.data(), xml.size(), 0), ZIP_FL_OVERWRITE);
  // The source was made over the memory of `xml` with a last argument of 0, so libzip neither
  // copies nor frees it. `xml` must stay alive and unchanged until this call has written the
  // archive.
  EXPECT_EQ(zip_close(z), 0);
  std::string out = read_file(file);
  fs::remove_all(file.parent_path());
  return out;
}

// One server and its database serve the whole suite, so whatever a test stores stays for the tests
// after it. A new test should compare with counts or codes read beforehand, or use names of its
// own, and must undo anything that would disturb the others.
class Imports : public ::testing::Test {
 protected:
  // The logins happen once and the tokens are shared by the tests. The auditor account does not
  // exist at first, so the boss token must be obtained before the account can be created, and the
  // account created before its login.
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", kBossPassword);
    staff = server->login("cangku", kStaffPassword);
    high = server->login("caiwu", kStaffPassword);
    server->post("/api/auth/users",
                 {{"username", "auditor"}, {"password", "auditor1"}, {"display_name", "审"}, {"weight", "audit"}}, boss);
    auditor = server->login("auditor", "auditor1");
  }
  static void TearDownTestSuite() { delete server; }

  // The default for `token` is evaluated at each call, so it picks up the value set in
  // SetUpTestSuite and not the empty string the member starts with. `field` can be changed only to
  // check that a wrong form field is refused.
  static Answer upload(const std::string& kind, const std::string& bytes, const std::string& token = boss,
                       const char* field = "file") {
    return server->upload("/api/import/" + kind, {{field, bytes, "data.xlsx", xlsx::kMediaType}}, token);
  }

  // Opens the running server's own database file, so the checks see what was stored and not what
  // the API reports. Each call makes a new connection, which closes with the returned object.
  static SQLite::Database database() { return open_db(server->data_dir()); }
  // Returns the first column of the first row as an integer, so it also serves for queries such as
  // max(sort_order). A null result, as max gives on an empty table, is read as 0.
  static long long count(const std::string& sql) {
    auto db = database();
    return db.execAndGet(sql).getInt64();
  }
  // The stored columns of the record of `table` with this code, as texts ("null" for null).
  static std::vector<std::string> row_of(const std::string& table, const std::string& columns, const std::string& where) {
    auto db = database();
    SQLite::Statement q(db, "SELECT " + columns + " FROM " + table + " WHERE " + where);
    std::vector<std::string> out;
    // Only the first matching row is read. Without a match the result still has one element, so
    // callers that take [0] have something to compare and the failure shows "missing".
    if (!q.executeStep()) return {"missing"};
    for (int i = 0; i < q.getColumnCount(); ++i)
      out.push_back(q.getColumn(i).isNull() ? "null" : q.getColumn(i).getString());
    return out;
  }
  // Returns the newest audit line, so it must be called directly after the action under test;
  // another audited action in between would be returned instead.
  static json last_audit() { return server->get("/api/system/audit?limit=1", boss).body["data"][0]; }

  static Server* server;
  static std::string boss, staff, high, auditor;
};
Server* Imports::server = nullptr;
std::string Imports::boss, Imports::staff, Imports::high, Imports::auditor;

// Keeps the order of the response, because the tests also check positions, such as a restored
// entry moving to the end.
std::vector<std::string> names(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"]);
  return out;
}

TEST_F(Imports, DictionaryEntriesAreAddedRenamedDisabledAndRestored) {
  json all = server->get("/api/dicts", staff).body["data"];
  std::vector<std::string> kinds;
  for (const auto& [k, v] : all.items()) kinds.push_back(k);
  EXPECT_EQ(kinds, (std::vector<std::string>{"container_type", "customer_type", "loss_type", "pay_method",
                                             "product_category", "region", "settle_type"}));
  EXPECT_EQ(names(all["pay_method"]), (std::vector<std::string>{"现金", "微信", "水票", "对公", "赊账"}));
  json one = server->get("/api/dicts?kind=loss_type", staff).body["data"];
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one["loss_type"].size(), 6u);

  auto add = [&](const std::string& kind, const std::string& name, const std::string& token = boss) {
    return server->post("/api/dicts/" + kind, {{"name", name}}, token);
  };
  // Unlike /api/dicts, this path also lists disabled entries, with their `active` flag. That is
  // how the test can still see an entry after it was disabled.
  auto entries = [&](const std::string& kind) { return server->get("/api/dicts/" + kind + "/all", boss).body["data"]; };
  // Finds disabled entries too, since it searches the full list. It returns 0 when no entry has
  // the name.
  auto id_of = [&](const std::string& kind, const std::string& name) {
    for (const auto& e : entries(kind))
      if (e["name"] == name) return e["id"].get<long long>();
    return 0LL;
  };

  expect_refused(add("pay_method", "现金"), 400, "已有「现金」");
  expect_refused(add("pay_method", "一二三四五六七八九十一"), 400, "名称太长了（10 字以内）");
  expect_refused(add("pay_method", "  "), 400, "名称不能为空");
  // Ten characters with a space on each side are accepted and stored without the spaces, while
  // eleven were refused above. The limit thus counts characters after trimming, not bytes: these
  // ten take 30 bytes in UTF-8.
  Answer added = add("pay_method", " 一二三四五六七八九十 ");
  EXPECT_EQ(added.body["message"], "已添加「一二三四五六七八九十」") << added.text;
  EXPECT_EQ(added.body["data"]["name"], "一二三四五六七八九十");
  json line = last_audit();
  EXPECT_EQ(line["username"], "admin");
  EXPECT_EQ(line["action"], "新增收款方式");
  EXPECT_EQ(line["target"], "dict");
  EXPECT_TRUE(line["row_id"].is_null());
  EXPECT_EQ(line["detail"], "一二三四五六七八九十");

  // Disabled cash leaves the drop-downs; adding it again restores it at the end.
  const long long cash = id_of("pay_method", "现金");
  const std::string toggle = "/api/dicts/pay_method/" + std::to_string(cash) + "/toggle";
  EXPECT_EQ(server->post(toggle, nullptr, boss).body["message"], "已停用「现金」");
  EXPECT_EQ(last_audit()["action"], "停用收款方式");
  EXPECT_EQ(names(server->get("/api/dicts?kind=pay_method", staff).body["data"]["pay_method"]),
            (std::vector<std::string>{"微信", "水票", "对公", "赊账", "一二三四五六七八九十"}));
  // Disabling leaves the entry in its old first place in the full list; it is the restore below
  // that moves it to the end.
  EXPECT_EQ(entries("pay_method")[0]["active"], 0);
  EXPECT_EQ(add("pay_method", "现金").body["message"], "已恢复「现金」");
  line = last_audit();
  EXPECT_EQ(line["action"], "恢复收款方式");
  // The restored entry has its old id, so adding a disabled name revives the existing row and
  // makes no second one. The line for a new entry, checked above, has a null row_id.
  EXPECT_EQ(line["row_id"], cash);
  EXPECT_EQ(names(entries("pay_method")).back(), "现金");

  // Renaming: another entry's name, active or not, is taken; documents keep the old text.
  const long long wx = id_of("pay_method", "微信");
  const std::string wx_path = "/api/dicts/pay_method/" + std::to_string(wx);
  expect_refused(server->call("PUT", wx_path, {{"name", "现金"}}, boss), 400, "已有「现金」");
  expect_refused(server->call("PUT", wx_path, {{"name", ""}}, boss), 400, "名称不能为空");
  Answer renamed = server->call("PUT", wx_path, {{"name", "微信扫码"}}, boss);
  EXPECT_EQ(renamed.body["message"], "已改名为「微信扫码」。历史记录仍保留原名，报表按实际记录统计。");
  line = last_audit();
  EXPECT_EQ(line["action"], "收款方式改名");
  EXPECT_EQ(line["detail"], "微信 → 微信扫码");
  EXPECT_EQ(line["row_id"], wx);
  // This id exists, but as a loss type. The 404 shows that an entry is looked up by kind and id
  // together, so a path of one kind cannot rename an entry of another.
  const long long loss = id_of("loss_type", "盘盈");
  expect_refused(server->call("PUT", "/api/dicts/pay_method/" + std::to_string(loss), {{"name", "x"}}, boss), 404,
                 "这条收款方式不存在", "an entry of another kind");
  expect_refused(server->post("/api/dicts/pay_method/999999/toggle", nullptr, boss), 404, "这条收款方式不存在");

  // The last active loss type stays.
  json losses = entries("loss_type");
  // `losses` is a snapshot taken before the loop. With six entries the first five are disabled,
  // using the high-weight token to show that it may edit as well, and the sixth is left as the
  // only active one.
  for (size_t i = 0; i + 1 < losses.size(); ++i)
    ASSERT_EQ(server->post("/api/dicts/loss_type/" + losses[i]["id"].dump() + "/toggle", nullptr, high).status, 200);
  expect_refused(server->post("/api/dicts/loss_type/" + losses.back()["id"].dump() + "/toggle", nullptr, boss), 400,
                 "至少要留一种损耗类型");
  EXPECT_EQ(server->post("/api/dicts/loss_type/" + losses[0]["id"].dump() + "/toggle", nullptr, boss).body["message"],
            "已恢复「生产损耗」");

  // At most 20 active entries: disabled ones do not count.
  for (int i = 7; i <= 20; ++i) ASSERT_EQ(add("pay_method", "方式" + std::to_string(i)).status, 200) << i;
  expect_refused(add("pay_method", "方式21"), 400, "收款方式最多 20 种");
  expect_refused(add("pay_method", "现金"), 400, "收款方式最多 20 种", "the count comes before the name");

  // Kinds and callers.
  for (const char* path : {"/api/dicts/region", "/api/dicts/settle_type"})
    expect_refused(server->post(path, {{"name", "新"}}, boss), 404, "这类字典不支持在这里改", path);
  expect_refused(server->get("/api/dicts/region/all", boss), 404, "这类字典不支持在这里改");
  expect_refused(server->get("/api/dicts/pay_method/all", staff), 403, "仅老板或高权重可改收款方式");
  expect_refused(add("loss_type", "漏水", staff), 403, "仅老板或高权重可改损耗类型");
  expect_refused(add("loss_type", "漏水", auditor), 403, "审计账号只读，不能修改");
  expect_refused(server->get("/api/dicts", ""), 401, "请先登录");
  // A name that is already there is refused with 400, so the 200 here also shows that the two
  // refused calls above did not store the entry.
  EXPECT_EQ(add("loss_type", "漏水", high).status, 200);
}

TEST_F(Imports, TemplatesNeedNoLogin) {
  for (const char* kind : {"customers", "products"}) {
    Answer a = server->get(std::string("/api/import/template/") + kind);
    ASSERT_EQ(a.status, 200) << kind;
    EXPECT_EQ(a.header("Content-Type"), xlsx::kMediaType);
    EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"" + std::string(kind) + "_template.xlsx\"");
    // The template is read back with the same reader that the tests use elsewhere, and must hold
    // the header row and nothing else, so that a user's first record goes in row 2.
    const xlsx::Sheet sheet = xlsx::read(a.text);
    ASSERT_EQ(sheet.rows().size(), 1u);
    std::vector<std::string> header;
    for (const auto& c : sheet.rows()[0]) header.emplace_back(c.text);
    if (std::string(kind) == "customers")
      EXPECT_EQ(header, (std::vector<std::string>{"客户名称*", "区域", "类型", "电话", "地址", "结算方式", "授信额度(元)", "备注"}));
    else
      EXPECT_EQ(header, (std::vector<std::string>{"产品名称*", "品类", "规格", "单位", "标准价(元)", "默认押金(元)",
                                                  "包装容器", "水票张数", "安全线", "备注"}));
  }
  expect_refused(server->get("/api/import/template/materials"), 404, "模板类型不对");
}

TEST_F(Imports, CustomersAreCreatedOrUpdatedByName) {
  // Every field here differs from its import default, so the update further down, whose row holds
  // only a name, visibly overwrites each of them.
  ASSERT_EQ(server->post("/api/customers", {{"name", "老客户"}, {"region", "北区"}, {"ctype", "单位"},
                                           {"settle_type", "月结"}, {"credit_limit", 5000}, {"phone", "1"}}, boss)
                .status, 200);
  const std::string before_code = row_of("customer", "code", "name = '老客户'")[0];
  // Row 2 creates a customer, row 3 updates the stored one, row 4 has no name and is passed over
  // without being counted, and row 5 fails on its credit limit. Row 6 repeats the name from row 2
  // yet creates again, so names are matched with customers stored before the import, not with
  // earlier rows of the same file.
  Answer a = upload("customers", workbook({
      {T("客户名称*"), T("区域"), T("类型"), T("电话"), T("地址"), T("结算方式"), T("授信额度(元)"), T("备注")},
      {T(" 新客户甲 "), T("东区"), T("单位"), N(13800000000), T("长街 1 号"), T("月结"), N(1280.5), T("老主顾")},
      {T("老客户")},
      {E, T("没有名字的行")},
      {T("坏额度"), E, E, E, E, E, T("abc")},
      {T("新客户甲"), E, E, T("13.0"), E, E, T("0.125")},
  }));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "导入完成：新增 2，更新 1，1 行有问题已跳过");
  EXPECT_EQ(a.body["data"]["created"], 2);
  EXPECT_EQ(a.body["data"]["updated"], 1);
  EXPECT_EQ(a.body["data"]["errors"],
            json::array({"第 5 行「坏额度」：授信额度(元)「abc」 这格填的不是数，检查一下价格/张数/安全线"}));

  const std::string cols = "code, region, ctype, phone, address, settle_type, credit_limit, remark";
  auto db = database();
  // The file creates two customers with the same name, and row_of would return only one of them,
  // so all matches are read here, in the order they were created.
  SQLite::Statement q(db, "SELECT " + cols + " FROM customer WHERE name = '新客户甲' ORDER BY id");
  std::vector<std::vector<std::string>> made;
  while (q.executeStep()) {
    made.emplace_back();
    for (int i = 0; i < q.getColumnCount(); ++i)
      made.back().push_back(q.getColumn(i).isNull() ? "null" : q.getColumn(i).getString());
  }
  ASSERT_EQ(made.size(), 2u) << "a name repeated in the file creates one record per row";
  // Codes are a letter and a number padded to four digits. The customer made above has the latest
  // code, so if it were C0007, the two new ones must be C0008 and C0009. Deriving them keeps the
  // test independent of customers that other tests add.
  const int next = std::stoi(before_code.substr(1)) + 1;
  char code1[8], code2[8];
  std::snprintf(code1, sizeof code1, "C%04d", next);
  std::snprintf(code2, sizeof code2, "C%04d", next + 1);
  // Amounts are stored in hundredths: 1280.5 becomes 128050. The phone came as a number cell and
  // must be stored as plain digits, with no decimal part or exponent.
  EXPECT_EQ(made[0], (std::vector<std::string>{code1, "东区", "单位", "13800000000", "长街 1 号", "月结", "128050", "老主顾"}));
  // A phone given as the text 13.0 loses its ".0". The credit 0.125 would be 12.5 hundredths and
  // is stored as 12, so the half is not rounded up. The blank cells show the defaults for type and
  // settlement, and null for the rest.
  EXPECT_EQ(made[1], (std::vector<std::string>{code2, "null", "水店", "13", "null", "现结", "12", "null"}));
  EXPECT_EQ(row_of("customer", cols, "name = '老客户'"),
            (std::vector<std::string>{before_code, "null", "水店", "null", "null", "现结", "0", "null"}))
      << "a matched record takes every value of its row, the defaults included";
  // One bad cell drops the whole row: the customer is not created with a default credit limit in
  // its place.
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name IN ('坏额度', '没有名字的行')"), 0);

  json line = last_audit();
  EXPECT_EQ(line["username"], "admin");
  EXPECT_EQ(line["action"], "Excel导入客户");
  EXPECT_EQ(line["target"], "customers");
  EXPECT_TRUE(line["row_id"].is_null());
  EXPECT_EQ(line["detail"], "新增2 更新1 出错1");

  // Without a header the first row is data.
  Answer bare = upload("customers", workbook({{T("无表头客户"), T("南区")}}));
  EXPECT_EQ(bare.body["message"], "导入完成：新增 1，更新 0") << bare.text;
  EXPECT_EQ(row_of("customer", "region", "name = '无表头客户'")[0], "南区");
}

TEST_F(Imports, ProductsReadAmountsCountsAndContainers) {
  // Taken before the import, because the new products are expected at one position after the
  // highest one stored so far.
  const long long top = count("SELECT max(sort_order) FROM product");
  Answer a = upload("products", workbook({
      {T("产品名称*"), T("品类"), T("规格"), T("单位"), T("标准价(元)"), T("默认押金(元)"), T("包装容器"), T("水票张数"), T("安全线"), T("备注")},
      {T("17L 三环桶装水"), E, T("17L"), E, T("4.5"), N(20), T("三环桶"), E, E, E},
      {T("异型新品"), T("定制水"), E, E, N(6), E, T("异型桶"), E, N(2.5), T("新")},
      {T("一次性新品"), E, E, T("桶"), E, E, T("一次性桶"), N(0), T("7.0"), E},
      {T("坏价"), E, E, E, T("abc")},
      {T("坏张数"), E, E, E, E, E, E, T("两张")},
  }));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "导入完成：新增 2，更新 1，2 行有问题已跳过");
  EXPECT_EQ(a.body["data"]["errors"],
            json::array({"第 5 行「坏价」：标准价(元)「abc」 这格填的不是数，检查一下价格/张数/安全线",
                         "第 6 行「坏张数」：水票张数「两张」 这格填的不是数，检查一下价格/张数/安全线"}));
  const std::string cols =
      "category, spec, unit, standard_price, default_deposit, container, ticket_qty, safety_stock, remark, "
      "is_returnable, sort_order";
  // The product already exists, so its code and sort order stay while the rest comes from the row:
  // 4.5 becomes 450 and 20 becomes 2000. Blank cells take defaults, among them one ticket and a
  // safety stock of 0.
  EXPECT_EQ(row_of("product", "code, " + cols, "name = '17L 三环桶装水'"),
            (std::vector<std::string>{"P0001", "桶装水", "17L", "桶", "450", "2000", "三环桶", "1", "0", "null", "1",
                                      "0"}));
  const std::string sort = std::to_string(top + 1);
  // A safety stock of 2.5 is stored as 2. The code is written out here, not derived as for
  // customers, so a test that adds a product earlier in this suite would break this check and the
  // next.
  EXPECT_EQ(row_of("product", "code, " + cols, "name = '异型新品'"),
            (std::vector<std::string>{"P0007", "定制水", "null", "桶", "600", "0", "异型桶", "1", "2", "新", "1", sort}));
  // The disposable container makes the product non-returnable (0), while the other two products
  // are returnable (1). The blank price is stored as 0, and the text 7.0 is read as the count 7.
  EXPECT_EQ(row_of("product", "code, " + cols, "name = '一次性新品'"),
            (std::vector<std::string>{"P0008", "桶装水", "null", "桶", "0", "0", "一次性桶", "0", "7", "null", "0", sort}))
      << "a ticket count of 0 is kept; both new products share one position";
  EXPECT_EQ(last_audit()["detail"], "新增2 更新1 出错2");
  EXPECT_EQ(last_audit()["action"], "Excel导入产品");
}

TEST_F(Imports, ManyBadRowsListTheFirstTwenty) {
  std::vector<std::vector<xlsx::Value>> rows = {{T("客户名称*")}};
  for (int i = 0; i < 25; ++i) rows.push_back({T(("坏" + std::to_string(i)).c_str()), E, E, E, E, E, T("x")});
  Answer a = upload("customers", workbook(rows));
  EXPECT_EQ(a.body["message"], "导入完成：新增 0，更新 0，25 行有问题已跳过") << a.text;
  ASSERT_EQ(a.body["data"]["errors"].size(), 20u);
  // Name number i stands in sheet row i + 2, because the header is row 1: the first listed error
  // is row 2 and the twentieth is row 21. rfind with position 0 returns 0 only if the text starts
  // with the prefix.
  EXPECT_EQ(a.body["data"]["errors"][0].get<std::string>().rfind("第 2 行「坏0」：", 0), 0u);
  EXPECT_EQ(a.body["data"]["errors"][19].get<std::string>().rfind("第 21 行「坏19」：", 0), 0u);
}

TEST_F(Imports, RefusalsWriteNothing) {
  // Both counts are taken before the first upload and compared at the very end, so every refusal
  // in between is covered by the same two checks.
  const long long customers = count("SELECT count(*) FROM customer");
  const long long audits = count("SELECT count(*) FROM audit_log");
  // This workbook has no header, and a first row without one counts as data. An upload that
  // wrongly got through would therefore add a customer and show up in the final count.
  const std::string good = workbook({{T("不该进来")}});
  expect_refused(upload("materials", good), 404, "导入类型不对");
  expect_refused(upload("customers", good, ""), 401, "请先登录");
  EXPECT_EQ(upload("customers", good, staff).status, 403);
  expect_refused(upload("customers", good, auditor), 403, "审计账号只读，不能修改");
  // The bytes are sent with the .xlsx file name and media type, so the refusal must come from the
  // content and not from what the upload claims to be.
  expect_refused(upload("customers", "客户名称,电话\n张三,138\n"), 400, kUnreadable);
  EXPECT_EQ(upload("customers", good, boss, "upload").status, 422) << "the file goes in the field `file`";
  expect_refused(server->post("/api/import/customers", {{"file", "x"}}, boss), 422, "file：必填");

  // Just over 10 MiB passes the body limit and is refused by its size before it is read.
  std::string big = good + std::string(10'485'761 - good.size(), '\0');
  expect_refused(upload("customers", big), 400, "文件太大了（超过 10 MB），确认一下是不是选错了文件");
  // The two sizes differ by one byte, 10,485,761 and 10,485,760, and get different texts. That
  // places the limit exactly: the larger is refused for its size, the smaller gets as far as being
  // opened.
  expect_refused(upload("customers", good + std::string(10'485'760 - good.size(), '\0')), 400, kUnreadable,
                 "exactly 10 MiB is read (and with junk appended is no workbook)");

  // More than 11 MiB is refused before the body is read.
  {
    // A raw socket sends only the headers, which announce 11,534,337 bytes, and never a body. An
    // answer can then only come from a server that decides on the announced length.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string head = "POST /api/import/customers HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + boss +
                             "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                             std::to_string((11u << 20) + 1) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), 0);
    // A server that waited for the body would never answer. After ten seconds recv then gives up
    // with -1, and the check on `n` fails instead of the test hanging.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 413", 0), 0u);
  }

  // 20,000 rows of data (below a header) are read; one more is refused.
  auto rows = [](size_t n) {
    std::vector<std::vector<xlsx::Value>> r = {{T("客户名称*")}};
    // The rows have a region but no name, so they count towards the row limit yet create nothing.
    // That is why 20,000 of them give zero created and zero updated, and the customer count stays
    // as it was.
    for (size_t i = 0; i < n; ++i) r.push_back({E, T("无名")});
    return workbook(r);
  };
  EXPECT_EQ(upload("customers", rows(20000)).body["message"], "导入完成：新增 0，更新 0");
  expect_refused(upload("customers", rows(20001)), 400, "表里的行太多了（超过 20000 行），确认一下是不是选错了文件");

  // A small file that would inflate past 50 MiB is not read: our own workbook with 51 MiB of blanks in its sheet.
  const std::string bomb = padded(workbook({{T("不该进来")}}), 51u << 20);
  // The file must be far below the 10 MiB upload limit; otherwise its size could be the reason for
  // the refusal, and the bound on inflated data would go untested.
  ASSERT_LT(bomb.size(), 1u << 20);
  expect_refused(upload("customers", bomb), 400, kUnreadable);
  // The counterpart with 1 MiB of blanks must import, which shows that the padding itself does not
  // make a workbook unreadable. It has only a header, so it adds no customer.
  EXPECT_EQ(upload("customers", padded(workbook({{T("客户名称*")}}), 1u << 20)).status, 200)
      << "blanks within the bound read";

  EXPECT_EQ(count("SELECT count(*) FROM customer"), customers);
  // The two lines come from the 20,000-row import and the lightly padded workbook, which both
  // succeeded although they created nothing.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits + 2) << "only the imports that were read wrote their lines";
}

// Rows and the audit line are one transaction: when the audit line cannot be written, no row stays.
TEST_F(Imports, AFailedAuditLineKeepsNoRow) {
  {
    auto db = database();
    // The trigger is stored in the database file, so it also acts on the server's own connection.
    // Its condition limits it to the customer import's audit line; other audit lines are still
    // written.
    db.exec("CREATE TRIGGER no_import_audit BEFORE INSERT ON audit_log WHEN NEW.action = 'Excel导入客户' "
            "BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  }
  Answer a = upload("customers", workbook({{T("客户名称*")}, {T("半途客户")}}));
  {
    auto db = database();
    // Dropped before the checks, because the database is shared: a trigger left behind would make
    // each later customer import in the suite fail.
    db.exec("DROP TRIGGER no_import_audit");
  }
  EXPECT_EQ(a.status, 500) << a.text;
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = '半途客户'"), 0);
}

// LibreOffice opens our templates with the expected cells, and a workbook it saved imports as written.
TEST_F(Imports, LibreOfficeRoundTrip) {
  const fs::path dir = temp_dir("soffice");
  auto soffice = [&](const std::string& args) {
    // HOME and the profile both point into the temporary directory, so the run neither depends on
    // nor changes the settings of the user running the tests. The timeout ends a stuck process
    // after 180 seconds, and the log is shown if the command fails.
    const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                            "' timeout 180 soffice --headless --norestore -env:UserInstallation=file://" +
                            (dir / "profile").string() + " " + args + " > soffice.log 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd << "\n" << read_file(dir / "soffice.log");
  };

  {
    std::ofstream(dir / "template.xlsx", std::ios::binary) << server->get("/api/import/template/customers").text;
  }
  soffice("--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' template.xlsx");
  EXPECT_EQ(read_file(dir / "template.csv"),
            "\"客户名称*\",\"区域\",\"类型\",\"电话\",\"地址\",\"结算方式\",\"授信额度(元)\",\"备注\"\n")
      << "every header a text cell, nothing else in the sheet";

  {
    std::ofstream(dir / "customers.csv", std::ios::binary)
        << "客户名称*,区域,类型,电话,地址,结算方式,授信额度(元),备注\n"
           "李记水站,西区,水店,13900000000,\"长街 2 号, 北门\",月结,1280.5,TRUE\n"
           ",,,,,,,\n"
           "王五,,,,,,3,\n";
  }
  // The input filter makes LibreOffice read the file as comma-separated with double quotes, so the
  // comma inside the quoted address does not split it into two cells.
  soffice("--infilter='CSV:44,34,76,1' --convert-to xlsx customers.csv");
  const std::string saved = read_file(dir / "customers.xlsx");
  const xlsx::Sheet sheet = xlsx::read(saved);
  // Rows and columns count from 1 here: row 2 is the first customer and column 4 the phone. The
  // check makes sure that the import below really meets a number cell.
  EXPECT_EQ(sheet.at(2, 4).type, xlsx::CellType::Number) << "LibreOffice stored the phone as a number";
  Answer a = upload("customers", saved);
  // Two customers come from three data rows: the row of empty cells between them is neither
  // created nor reported as an error.
  EXPECT_EQ(a.body["message"], "导入完成：新增 2，更新 0") << a.text;
  EXPECT_EQ(row_of("customer", "region, phone, address, settle_type, credit_limit, remark", "name = '李记水站'"),
            (std::vector<std::string>{"西区", "13900000000", "长街 2 号, 北门", "月结", "128050", "TRUE"}));
  EXPECT_EQ(row_of("customer", "credit_limit", "name = '王五'")[0], "300");
  fs::remove_all(dir);
}

}  // namespace
