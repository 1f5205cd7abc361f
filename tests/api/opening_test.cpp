// The opening balances over real HTTP: the guard, the manual opening and its debt paid before any order, the
// spreadsheet template, preview and commit, adjustments and their void against the container replay, and the
// reset. One server runs the file's tests in order: each leaves the opening state the next one expects.
#include <gtest/gtest.h>

#include <tuple>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "core/services/stock.h"
#include "core/xlsx.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Two dates in these tests turn on this day. Openings dated 2026-03-01 or later are refused once
// the movement of this day exists, and the import dated 2026-02-27 passes because it comes before
// it.
const char* const kFirstBusiness = "2026-03-01";

// Text and number cells are kept apart on purpose: the preview has to read a typed amount such as
// "￥1,280.5" as well as a true number, and an empty cell is a third case, distinct from zero.
xlsx::Value T(const char* s) { return std::string(s); }
xlsx::Value N(double d) { return d; }
const xlsx::Value E{};

// The fixture holds what outlives a single test: the staff token and the ids of two products.
// Everything else passes from test to test through the database, where later tests look customers
// up by name. A test run alone or moved would not find the opening, customers or business it
// counts on.
class Opening : public StoreSuite {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the database is not renewed
  // between tests. The products are committed here and are there for every request that follows.
  static void SetUpTestSuite() {
    start_store();
    staff = server->login("caiwu", "580274");
    db::Session s = db::Session::writer();
    auto product = [&](const char* name, const char* container, int returnable, int deposit, int price) {
      return insert_row(s, "product", {{"name", name}, {"container", container}, {"unit", "桶"},
                                       {"is_returnable", returnable}, {"default_deposit", deposit},
                                       {"standard_price", price}, {"sort_order", -1}, {"active", 1}});
    };
    water = product("期初桶水", "期初桶", 1, 3000, 1000);   // 10.00 a bucket, 30.00 deposit
    // Without a container or a deposit, an order of bottles has only goods money in it, which
    // keeps the sums in the payment test plain: 3 cases at 2000 make 6000. Money is counted in
    // hundredths of a yuan throughout.
    bottles = product("期初瓶水", "", 0, 0, 2000);           // 20.00 a case
    s.commit();
  }

  // Business rows put in and taken out by hand, through a connection of our own (without foreign keys).
  static void exec(const std::string& sql) {
    // SQL run this way goes past the services, so running balances are not brought up to date with
    // the lines. Tests that delete ledger lines call recalc_stock or recalc_bucket afterwards.
    open_db(server->data_dir()).exec(sql);
  }
  // An empty code is stored as NULL rather than as an empty string. Only 老主顾 is given a code, and
  // the codes of the imported customers follow from it.
  static long long customer(const std::string& name, const std::string& code = "") {
    return insert_row("customer", {{"name", name}, {"code", code.empty() ? json(nullptr) : json(code)}});
  }
  // What the opening writes, so that a refusal can be shown to leave nothing.
  static std::vector<long long> written() {
    // Row counts are compared before and after a refusal. Customers and the audit log are included
    // because an import may create customers and a successful act is logged. Stock and container
    // lines are limited to those of the opening, so business added between two calls does not
    // upset the comparison. A changed row with the count unchanged would not show.
    std::vector<long long> out;
    for (const char* sql :
         {"SELECT count(*) FROM opening_batch", "SELECT count(*) FROM opening_txn", "SELECT count(*) FROM customer",
          "SELECT count(*) FROM stock_ledger WHERE ref_type = 'opening'",
          "SELECT count(*) FROM bucket_txn WHERE ref_type = 'opening'", "SELECT count(*) FROM bucket_account",
          "SELECT count(*) FROM app_setting WHERE key LIKE 'opening_%'", "SELECT count(*) FROM audit_log"})
      out.push_back(count(sql));
    return out;
  }
  static json state() { return server->get("/api/opening", boss).body["data"]; }
  static json customer_state(long long id) {
    // The list is copied into a named value first. Looping directly over state()["customers"]
    // would refer into a temporary that is destroyed before the loop body runs.
    const json customers = state()["customers"];
    for (const auto& c : customers)
      if (c["id"] == id) return c;
    // A customer who is not in the opening state comes back as JSON null, so callers look up only
    // customers they expect to find.
    return nullptr;
  }
  // Takes the first row of a one-row page as the latest entry, so it has to be called right after
  // the act under test, before another logged act.
  static json last_audit() { return server->get("/api/system/audit?limit=1", boss).body["data"][0]; }
  // The qualified name is needed: inside the class the plain name would find this member and hide
  // the helper in the namespace.
  static json receivable_row(long long customer_id) {
    return pellory::testing::receivable_row(*server, boss, customer_id);
  }

  // The file name and media type stay those of a proper workbook whatever the bytes are, so a
  // refusal comes from the content, its size or the token.
  static Answer upload(const std::string& bytes, const std::string& token = boss) {
    return server->upload("/api/opening/import/preview", {{"file", bytes, "opening.xlsx", xlsx::kMediaType}}, token);
  }

  // Every container account against the replay of its lines: (customer, dept, container, owed, held) pairs.
  static void expect_accounts_match_replay() {
    std::vector<std::tuple<long long, long long, std::string, long long, long long>> stored, replayed;
    db::Session s = db::Session::writer();
    {
      // The inner block ends the query before any replay starts. All accounts are read into memory
      // first, so recalc_bucket never works on the table while a cursor is still open on it.
      auto q = s.prepare(
          "SELECT customer_id, dept_id, container, owed_qty, deposit_held FROM bucket_account ORDER BY id");
      while (q.executeStep())
        stored.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString(),
                            q.getColumn(3).getInt64(), q.getColumn(4).getInt64());
    }
    for (const auto& [c, d, k, owed, held] : stored) {
      // When the replay gives no account, it counts as zero owed and zero held. A stored account
      // that still has a balance but no lines behind it therefore shows up as a difference.
      auto a = services::recalc_bucket(s, c, k, d);
      replayed.emplace_back(c, d, k, a ? a->owed_qty : 0, a ? a->deposit_held : 0);
    }
    EXPECT_EQ(stored, replayed);
    // Nothing is kept: the replay only reads.
  }

  // These are static because GoogleTest builds a new fixture object for each test, while
  // SetUpTestSuite fills them only once.
  static std::string staff;
  static long long water, bottles;
};
std::string Opening::staff;
long long Opening::water = 0, Opening::bottles = 0;

// Before any opening: who may, the day's checks against the first business day, lines that fail, and a failure
// on a late line leaving nothing behind.
TEST_F(Opening, GuardRefusesAndAFailedOpeningLeavesNothing) {
  const long long a = customer("守卫甲"), b = customer("守卫乙");
  // The department belongs to 守卫乙. It is sent further down with 守卫甲 as the customer, which must be
  // refused even though both ids exist.
  const long long other = add_dept(b, "乙的科室");
  json st = state();
  EXPECT_EQ(st["done"], false);
  EXPECT_EQ(st["earliest_business"], "");
  EXPECT_EQ(st["can_reset"], false);
  EXPECT_EQ(st["materials"], json::array());

  // Taken before the stock movement further down and compared again after it. That works because
  // the movement is written as an adjustment and the count takes only opening lines.
  const auto before = written();
  auto open = [&](json body, const std::string& token = boss) { return server->post("/api/opening", body, token); };
  // The body is one that the boss could save, so the 403 can only come from the missing right and
  // not from the data.
  EXPECT_EQ(open({{"day", "2026-02-01"}, {"customers", {{{"customer_id", a}, {"amount", 100}}}}}, staff).status, 403);
  EXPECT_EQ(server->get("/api/opening", staff).status, 403);
  // One valid debt goes with each bad date, so the date is the only thing wrong with those
  // requests.
  const json debt = {{{"customer_id", a}, {"amount", 100}}};
  expect_refused(open({{"day", "  "}, {"customers", debt}}), 400, "建账日期没填");
  // A date without leading zeros is treated like a blank one. 2026-02-30 has the right shape but
  // is no day of the calendar, so it gets a message of its own that repeats the value.
  expect_refused(open({{"day", "2026-2-1"}, {"customers", debt}}), 400, "建账日期没填");
  expect_refused(open({{"day", "2026-02-30"}, {"customers", debt}}), 400, "建账日期「2026-02-30」不是一个真实日期，请重新选");
  // Lines with zero do not count as filled in, whatever their kind. The material line carries a 5
  // and still does not count: the list of materials was empty just above.
  expect_refused(open({{"day", "2026-02-01"},
                       {"products", {{{"product_id", water}, {"qty", 0}}}},
                       {"customers", {{{"customer_id", a}, {"amount", 0}}}},
                       {"buckets", {{{"customer_id", a}, {"container", "期初桶"}, {"qty", 0}}}},
                       {"materials", {{{"material_id", 1}, {"qty", 5}}}}}),
                 400, "一个数都没填，先填完再保存");
  expect_refused(open({{"day", "2026-02-01"}, {"products", {{{"product_id", water}, {"qty", -1}}}}}), 400,
                 "期初桶水 的期初数量不能是负数");
  expect_refused(open({{"day", "2026-02-01"}, {"products", {{{"product_id", 999999}, {"qty", 1}}}}}), 404,
                 "产品 999999 不存在");
  expect_refused(open({{"day", "2026-02-01"}, {"customers", {{{"customer_id", 999999}, {"amount", 1}}}}}), 404,
                 "客户 999999 不存在");
  expect_refused(open({{"day", "2026-02-01"},
                       {"buckets", {{{"customer_id", a}, {"dept_id", other}, {"container", "期初桶"}, {"qty", 2}}}}}),
                 400, "部门不属于这个客户，请重新选择");
  // Nine good lines of each kind, then a bad tenth customer line: neither the act nor the first lines stay.
  json products = json::array(), customers = json::array();
  for (int i = 0; i < 9; ++i) {
    products.push_back({{"product_id", water}, {"qty", 1}});
    customers.push_back({{"customer_id", a}, {"amount", 100}});
  }
  // The message must name 999998. That shows the nine lines before it, which repeat one product
  // and one customer, were not what stopped the request, so the failure really falls late in the
  // work.
  customers.push_back({{"customer_id", 999998}, {"amount", 100}});
  expect_refused(open({{"day", "2026-02-01"}, {"products", products}, {"customers", customers}}), 404,
                 "客户 999998 不存在");
  EXPECT_EQ(written(), before);

  // Adjusting and resetting both need an existing opening. Each is refused with its own message
  // while there is none.
  expect_refused(server->post("/api/opening/adjust", {{"customer_id", a}, {"amount", 100}}, boss), 400,
                 "还没做初始建账，先做整套建账再补");
  expect_refused(server->post("/api/opening/reset", nullptr, boss), 400, "还没做初始建账");

  // Business on the first of March: the opening must be dated before it.
  {
    db::Session s = db::Session::writer();
    // This movement is no opening line, so it counts as business and sets the earliest day. It
    // stays in the ledger on purpose: the import test needs it to see the reset refused, and
    // deletes it afterwards.
    services::move_stock(s, bottles, 50, std::string("adjust"), std::nullopt, std::string(kFirstBusiness));
    s.commit();
  }
  EXPECT_EQ(state()["earliest_business"], kFirstBusiness);
  const std::string late =
      "系统里最早的一笔业务是 2026-03-01，建账日期必须早于它（比如 2026-03-01 的前一天）。否则收到的钱会先冲新单、老账永远冲不掉";
  // The same day is refused as well as a later one, so the opening must be strictly earlier than
  // the first business.
  expect_refused(open({{"day", kFirstBusiness}, {"customers", debt}}), 400, late);
  expect_refused(open({{"day", "2026-03-02"}, {"customers", debt}}), 400, late);
  // The import follows the same date rule as the manual opening, with the same message.
  expect_refused(server->post("/api/opening/import", {{"day", kFirstBusiness}, {"rows", {{{"name", "守卫甲"}, {"amount", 1}}}}},
                              boss),
                 400, late);
  EXPECT_EQ(written(), before);
}

// The template follows the containers in use; the preview reads a filled one under the opening's number rule,
// refuses names it cannot place, and writes nothing.
TEST_F(Opening, PreviewReadsRowsAndReportsEachProblem) {
  Answer tpl = server->get("/api/opening/import/template", boss);
  ASSERT_EQ(tpl.status, 200) << tpl.text;
  EXPECT_EQ(tpl.header("Content-Type"), xlsx::kMediaType);
  EXPECT_EQ(tpl.header("Content-Disposition"), "attachment; filename=\"opening_template.xlsx\"");
  {
    const xlsx::Sheet sheet = xlsx::read(tpl.text);  // the first sheet is the active one
    std::vector<std::string> header;
    for (const auto& c : sheet.rows()[0]) header.emplace_back(c.text);
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 3),
              (std::vector<std::string>{"客户名称", "欠货款(元)", "押金(元/只，可留空)"}));
    // The container column is searched for rather than expected at a fixed place, since only the
    // first three columns have a set position. The template holds the header row and no sample
    // rows.
    EXPECT_NE(std::find(header.begin(), header.end(), "期初桶(只)"), header.end());
    EXPECT_EQ(sheet.rows().size(), 1u);
  }
  EXPECT_EQ(server->get("/api/opening/import/template", staff).status, 403);

  customer("重名户");
  customer("重名户");
  // The code C0041 matters to the next test, where the two customers created by the import must
  // get C0042 and C0043.
  const long long known = customer("老主顾", "C0041");
  const auto before = written();
  // Each row tries one rule, and errors count rows as the sheet does, with the header as row 1, so
  // 天文数 is row 6. The last header has a space and full-width brackets and must still be read as
  // 大桶. The remark row, the row with only a zero and the row without a name should vanish without
  // an error.
  const std::string bytes = xlsx::write({{"期初欠款欠桶",
                                          {},
                                          {{T("客户名称"), T("欠货款(元)"), T("押金(元/只，可留空)"), T("期初桶(只)"), T("大桶 （只）")},
                                           {T(" 老主顾 "), T("￥1,280.5"), E, N(3), E},
                                           {T("新水站"), N(0), N(25), N(-2), N(4)},
                                           {T("※ 这行是备注"), N(1), E, E, E},
                                           {T("空行户"), N(0), E, E, E},
                                           {T("天文数"), T("1e400"), E, E, E},
                                           {T("半只桶"), N(1), E, N(2.5), E},
                                           {T("倒欠户"), N(-5), E, E, E},
                                           {T("负押金"), N(1), N(-1), E, E},
                                           {T("重名户"), N(10), E, E, E},
                                           {T("两行户"), N(10), E, E, E},
                                           {T("两行户"), N(0), E, E, E},
                                           {E, N(99), E, E, E}}}});
  Answer p = upload(bytes);
  ASSERT_EQ(p.status, 200) << p.text;
  const json d = p.body["data"];
  EXPECT_EQ(d["containers"], json({"期初桶", "大桶"}));
  // The deposit of 期初桶 comes from the product that uses it. No product here uses 大桶, so its
  // default is 0.
  EXPECT_EQ(d["default_deposit"], json({{"期初桶", 3000}, {"大桶", 0}}));
  // Problems of single rows come first, in sheet order, and the note on repeated names comes last.
  // 两行户 counts as repeated although its second row holds only a zero.
  const std::vector<std::string> errors = {
      "第 6 行「天文数」：「1e400」不是有效数字",
      "第 7 行「半只桶」：「期初桶」欠桶数 2.5 不是整数（桶是整只的）",
      "第 8 行「倒欠户」：欠货款是 -5，不能是负数（客户多付了钱请留空，多付的用「整户收款」记）",
      "第 9 行「负押金」：押金单价是 -1，不能是负数",
      "第 10 行「重名户」：系统里有两个客户都叫「重名户」，先在客户资料里改名再导",
      "表里这几个客户出现了不止一次（会重复记账）：两行户 —— 合并成一行再导"};
  EXPECT_EQ(d["errors"], json(errors));
  ASSERT_EQ(d["rows"].size(), 3u) << d["rows"].dump();
  // The name is trimmed and matched to the known customer, and "￥1,280.5" becomes 128050. The
  // empty deposit cell is reported as 0 here; the default is applied only at the commit, where the
  // same three buckets hold 9000.
  EXPECT_EQ(d["rows"][0], json({{"row", 2},
                                {"name", "老主顾"},
                                {"customer_id", known},
                                {"customer_code", "C0041"},
                                {"amount", 128050},
                                {"deposit_price", 0},
                                {"buckets", {{{"container", "期初桶"}, {"qty", 3}}}},
                                {"is_new", 0},
                                {"error", ""}}));
  EXPECT_EQ(d["rows"][1]["name"], "新水站");
  EXPECT_EQ(d["rows"][1]["customer_id"], nullptr);
  EXPECT_EQ(d["rows"][1]["customer_code"], "");
  EXPECT_EQ(d["rows"][1]["deposit_price"], 2500);
  // A negative container count is accepted, unlike a negative debt or deposit: it stands for
  // containers the customer has stored, not for ones owed.
  EXPECT_EQ(d["rows"][1]["buckets"], json({{{"container", "期初桶"}, {"qty", -2}}, {{"container", "大桶"}, {"qty", 4}}}));
  EXPECT_EQ(d["rows"][1]["is_new"], 1);
  EXPECT_EQ(d["rows"][2]["row"], 0);
  // The third entry has row number 0 and stands for no row of the sheet. It joins the five row
  // errors in one text and leaves out the note on repeated names, which is only in the errors
  // list.
  EXPECT_EQ(d["rows"][2]["error"], errors[0] + "；" + errors[1] + "；" + errors[2] + "；" + errors[3] + "；" + errors[4]);
  EXPECT_EQ(d["new_count"], 1);
  EXPECT_EQ(written(), before);

  // Whole-file refusals.
  const char* unreadable = "读不了这个文件：请用 .xlsx 格式（Excel 里「另存为 → Excel 工作簿」）";
  expect_refused(upload("not a workbook"), 400, unreadable);
  // 10 × 1024 × 1024 is 10485760, so this is one byte over the limit. The bytes are no workbook
  // either, so getting the size message shows that the size is checked before the file is read.
  expect_refused(upload(std::string(10'485'761, 'x')), 400,
                 "文件太大了（超过 10 MB）。期初只有客户名和几个数字，正常几十 KB 就够；确认一下是不是选错了文件");
  expect_refused(upload(xlsx::write({{"S", {}, {}}})), 400, "这个表是空的");
  expect_refused(upload(xlsx::write({{"S", {}, {{T("名字"), T("欠货款")}}}})), 400,
                 "表头不对：找不到「客户名称」这一列。请重新下载模板再填，别改表头文字");
  expect_refused(upload(xlsx::write({{"S", {}, {{T("客户名称"), T("欠款")}}}})), 400,
                 "表头不对：找不到「欠货款」这一列。请重新下载模板再填");
  std::vector<std::vector<xlsx::Value>> many = {{T("客户名称"), T("欠货款")}};
  // One data row over the limit of 20000. All of them share one name, yet the row count is what
  // gets reported.
  for (int i = 0; i < 20001; ++i) many.push_back({T("户"), N(1)});
  expect_refused(upload(xlsx::write({{"S", {}, many}})), 400, "表里的行太多了（超过 20000 行），确认一下是不是选错了文件");
  EXPECT_EQ(upload(bytes, staff).status, 403);
  EXPECT_EQ(written(), before);
}

// The commit with the stock from the screen: names found or created with the next codes, debts, containers at
// the row's or the default deposit; then no second opening by either road, and the reset once business is gone.
TEST_F(Opening, ImportCommitCreatesCustomersWithTheNextCodes) {
  // The commit takes rows as JSON and not the file, so it cannot rely on a preview having been
  // made. The refusals below show that it checks names, amounts and the number of rows itself.
  auto commit = [&](json body) { return server->post("/api/opening/import", body, boss); };
  const auto before = written();
  expect_refused(commit({{"day", "2026-02-27"}, {"rows", {{{"name", "  "}, {"amount", 100}}}}}), 400, "没有可导入的行");
  // Names are compared after trimming, so " 乙户" repeats 乙户. The message lists the names in the
  // order in which they first appear.
  expect_refused(commit({{"day", "2026-02-27"},
                         {"rows", {{{"name", "乙户"}}, {{"name", " 乙户"}}, {{"name", "甲户"}}, {{"name", "甲户 "}}}}}),
                 400, "这几户在提交里出现了不止一次（会重复记账）：乙户、甲户");
  expect_refused(commit({{"day", "2026-02-27"}, {"rows", {{{"name", "欠甲"}, {"amount", -1}}, {{"name", "欠乙"}, {"amount", -2}}}}}),
                 400, "欠货款不能是负数：欠甲、欠乙");
  // A new customer without debt or containers is not worth a row: the import is refused and, as
  // the counts below show, the customer is not created.
  expect_refused(commit({{"day", "2026-02-27"}, {"rows", {{{"name", "全零新户"}, {"amount", 0}}}}}), 400,
                 "一行有效数据都没有（金额和欠桶全是 0）");
  json too_many = json::array();
  for (int i = 0; i < 20001; ++i) too_many.push_back({{"name", "户"}});
  expect_refused(commit({{"day", "2026-02-27"}, {"rows", too_many}}), 400,
                 "表里的行太多了（超过 20000 行），确认一下是不是选错了文件");
  EXPECT_EQ(written(), before);

  const long long known = count("SELECT id FROM customer WHERE name = '老主顾'");
  // The spaces around the day and around 老主顾 are deliberate: both must be trimmed, or the date
  // would fail and a second 老主顾 would be created. The bottles at 0 must write nothing.
  Answer a = commit({{"day", " 2026-02-27 "},
                     {"rows",
                      {{{"name", " 老主顾"}, {"amount", 128050}, {"buckets", {{{"container", "期初桶"}, {"qty", 3}}}}},
                       {{"name", "新水站"}, {"deposit_price", 2500}, {"buckets", {{{"container", "期初桶"}, {"qty", -2}}, {{"container", "大桶"}, {"qty", 4}}}}},
                       {{"name", "新单位"}, {"amount", 5000}}}},
                     {"products", {{{"product_id", water}, {"qty", 40}}, {{"product_id", bottles}, {"qty", 0}}}}});
  ASSERT_EQ(a.status, 200) << a.text;
  // Two debts are 老主顾 and 新单位. Containers are counted by line, one for 老主顾 and two for 新水站, and
  // the last two customers are new.
  EXPECT_EQ(a.body["message"], "导入完成：客户欠款 2 户、欠桶 3 项，新建客户 2 个");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = '新水站' AND code = 'C0042' AND ctype = '水店' AND "
                  "settle_type = '现结'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = '新单位' AND code = 'C0043'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = '老主顾'"), 1);
  const long long batch = a.body["data"]["batch_id"];
  EXPECT_EQ(count("SELECT count(*) FROM opening_batch WHERE id = " + std::to_string(batch) +
                  " AND kind = 'batch' AND day = '2026-02-27' AND note = 'Excel 导入' AND created_by = '老板'"),
            1);
  EXPECT_EQ(count("SELECT amount FROM opening_txn WHERE customer_id = " + std::to_string(known) +
                  " AND remark = 'Excel 期初导入'"),
            128050);
  // Deposits: 老主顾 at the container's default (30.00), 新水站's big buckets at the row's 25.00; stored ones hold none.
  const json old = customer_state(known);
  EXPECT_EQ(old["opening_goods"], 128050);
  EXPECT_EQ(old["buckets"], json({{{"dept_id", 0}, {"container", "期初桶"}, {"qty", 3}, {"deposit", 9000}, {"dept_name", ""}}}));
  const json st = state();
  EXPECT_EQ(st["done"], true);
  EXPECT_EQ(st["day"], "2026-02-27");
  EXPECT_EQ(st["by"], "老板");
  EXPECT_EQ(st["at"].get<std::string>().size(), 16u);
  EXPECT_EQ(st["can_reset"], false);  // the business of the first of March
  // Goods are 128050 + 5000 = 133050. Deposits are 3 × 3000 + 4 × 2500 = 19000. Owed containers
  // are 3 + 4 = 7, and the two stored ones are shown apart as a positive 2. The stock is the 40 of
  // the opening only, without the 50 bottles moved in as business.
  EXPECT_EQ(st["totals"], json({{"stock", 40}, {"material", 0}, {"goods", 133050}, {"deposit", 19000},
                                {"bucket_owed", 7}, {"bucket_stored", 2}}));
  for (const auto& p : st["products"])
    if (p["id"] == water) {
      EXPECT_EQ(p["opening"], 40);
    }
  json line = last_audit();
  EXPECT_EQ(line["action"], "初始建账（Excel 导入）");
  EXPECT_EQ(line["target"], "opening");
  EXPECT_EQ(line["row_id"], batch);
  EXPECT_EQ(line["detail"], "2026-02-27 客户欠款 2 户 / 欠桶 3 项 / 新建客户 2 个");

  // Made once, whatever the road.
  const std::string again = "初始建账已经做过了。漏了哪个客户，用他那一行的「补账」；整套重来请先撤销（设置页清空业务数据会保留期初）";
  // The day is valid and lies before all business, so the refusal can only come from the opening
  // that already exists.
  expect_refused(commit({{"day", "2026-02-20"}, {"rows", {{{"name", "老主顾"}, {"amount", 1}}}}}), 400, again);
  expect_refused(server->post("/api/opening", {{"day", "2026-02-20"}, {"customers", {{{"customer_id", known}, {"amount", 1}}}}}, boss),
                 400, again);
  expect_refused(upload(xlsx::write({{"S", {}, {{T("客户名称"), T("欠货款")}, {T("老主顾"), N(1)}}}})), 400,
                 "初始建账已经做过了 —— 漏了的客户用「补账」补，批量导入不能再跑");
  expect_refused(server->post("/api/opening/reset", nullptr, boss), 400,
                 "2026-02-27 之后已经发生过业务，不能整套重来（库存是按期初数扣的，擦掉会变负数）。要重做：先到设置页「清空业务数据」——清空会保留期初，然后回来再撤销");

  // With the business gone the whole opening is dropped; the customers it created stay.
  exec("DELETE FROM stock_ledger WHERE coalesce(ref_type, '') <> 'opening'");
  {
    db::Session s = db::Session::writer();
    // The movement of 50 bottles was deleted by plain SQL, so the stock has to be worked out again
    // from the remaining lines.
    services::recalc_stock(s, bottles);
    s.commit();
  }
  EXPECT_EQ(state()["can_reset"], true);
  Answer r = server->post("/api/opening/reset", nullptr, boss);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["message"], "已撤销初始建账，可以重新填");
  line = last_audit();
  EXPECT_EQ(line["action"], "撤销初始建账");
  // The reset concerns the opening as a whole, so its audit line points to no row, while the
  // import's line carries the batch id.
  EXPECT_TRUE(line["row_id"].is_null());
  EXPECT_EQ(line["detail"], "建账日 2026-02-27");
  for (const char* sql : {"SELECT count(*) FROM opening_batch", "SELECT count(*) FROM opening_txn",
                          "SELECT count(*) FROM stock_ledger", "SELECT count(*) FROM bucket_txn",
                          "SELECT count(*) FROM bucket_account", "SELECT count(*) FROM app_setting WHERE key LIKE 'opening_%'"})
    EXPECT_EQ(count(sql), 0) << sql;
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE code IN ('C0042', 'C0043')"), 2);
  EXPECT_EQ(state()["done"], false);
}

// A manual opening with goods, debts, a credit and containers owed and stored; then an order and payments: the
// money pays the opening debt before the order, in the receivables and in the order list alike.
TEST_F(Opening, ManualOpeningDebtIsPaidFirst) {
  const long long c = customer("期初老客"), credit = customer("期初多付"), office = customer("期初单位");
  const long long room = add_dept(office, "三楼");
  // The day is free to use because the previous test removed all business. A credit of -1000 is
  // accepted here, while the import refuses negative debts. The blank container name must be
  // stored under 未知容器.
  Answer a = server->post(
      "/api/opening",
      {{"day", "2026-02-28"},
       {"note", "开张"},
       {"products", {{{"product_id", water}, {"qty", 100}}, {{"product_id", bottles}, {"qty", 10}}}},
       {"customers", {{{"customer_id", c}, {"amount", 8000}}, {{"customer_id", credit}, {"amount", -1000}, {"remark", "多付"}}}},
       {"buckets",
        {{{"customer_id", c}, {"container", "期初桶"}, {"qty", 5}, {"deposit_price", 3000}},
         {{"customer_id", office}, {"dept_id", room}, {"container", " "}, {"qty", -3}}}}},
      boss);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "初始建账完成：2026-02-28（成品 2、耗材 0、客户 2、桶 2）");
  json line = last_audit();
  EXPECT_EQ(line["action"], "初始建账");
  EXPECT_EQ(line["detail"], "2026-02-28 成品 2 项 / 耗材 0 项 / 客户欠款 2 户 / 欠桶 2 项");
  EXPECT_EQ(count("SELECT count(*) FROM opening_txn WHERE customer_id = " + std::to_string(credit) +
                  " AND amount = -1000 AND remark = '多付'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM stock_ledger WHERE ref_type = 'opening' AND day = '2026-02-28' AND "
                  "remark = '初始建账' AND qty = 100 AND balance_after = 100"),
            1);
  // Goods are 8000 - 1000 = 7000, so a credit lowers the total. Deposits are 5 × 3000 = 15000,
  // since the three stored containers hold none.
  const json st = state();
  EXPECT_EQ(st["totals"]["stock"], 110);
  EXPECT_EQ(st["totals"]["goods"], 7000);
  EXPECT_EQ(st["totals"]["deposit"], 15000);
  EXPECT_EQ(st["totals"]["bucket_owed"], 5);
  EXPECT_EQ(st["totals"]["bucket_stored"], 3);
  EXPECT_EQ(customer_state(office)["buckets"],
            json({{{"dept_id", room}, {"container", "未知容器"}, {"qty", -3}, {"deposit", 0}, {"dept_name", "三楼"}}}));
  // A single batch is left, which also shows that the earlier reset took the imported one away.
  EXPECT_EQ(st["batches"].size(), 1u);
  EXPECT_EQ(st["batches"][0]["kind"], "batch");
  EXPECT_EQ(st["batches"][0]["note"], "开张");
  EXPECT_EQ(st["batches"][0]["goods"], 7000);
  expect_accounts_match_replay();

  // An order of 60.00 after the opening; 50.00 paid for the whole customer goes to the opening debt of 80.00.
  Answer o = server->post("/api/outbound", {{"customer_id", c}, {"day", "2026-03-05"}, {"driver", "老周"},
                                            {"items", {{{"product_id", bottles}, {"qty", 3}}}}}, boss);
  ASSERT_EQ(o.status, 200) << o.text;
  const long long order = o.body["data"]["id"];
  // An order missing from the list gives -1, so it cannot pass for an order with nothing paid. The
  // copy in rows keeps the loop from running over a temporary.
  auto order_paid = [&] {
    const json rows = server->get("/api/outbound?size=200", boss).body["data"];
    for (const auto& row : rows)
      if (row["id"] == order) return row["paid_amount"].get<long long>();
    return -1LL;
  };
  ASSERT_EQ(server->post("/api/payments", {{"customer_id", c}, {"amount", 5000}, {"day", "2026-03-06"}}, boss).status, 200);
  // The payment is smaller than the debt: 8000 - 5000 leaves 3000 open. The order gets nothing,
  // and the opening figure itself stays at 8000.
  json row = receivable_row(c);
  EXPECT_EQ(row["opening"], 8000);
  EXPECT_EQ(row["opening_unpaid"], 3000);
  EXPECT_EQ(order_paid(), 0);
  // 50.00 more: 30.00 closes the opening debt, 20.00 goes to the order.
  ASSERT_EQ(server->post("/api/payments", {{"customer_id", c}, {"amount", 5000}, {"day", "2026-03-07"}}, boss).status, 200);
  row = receivable_row(c);
  EXPECT_EQ(row["opening_unpaid"], 0);
  EXPECT_EQ(order_paid(), 2000);
  // The order of 6000 has received 5000 - 3000 = 2000, so 4000 is still due.
  EXPECT_EQ(row["goods_due"], 4000);
}

// Adjustments on top of the opening: debts and containers, the floor on reductions only, the void of one
// adjustment, and the container accounts and receivables agreeing with their lines after each step.
TEST_F(Opening, AdjustmentsAndTheirVoid) {
  const long long c = count("SELECT id FROM customer WHERE name = '期初老客'");
  const long long credit = count("SELECT id FROM customer WHERE name = '期初多付'");
  auto adjust = [&](json body, const std::string& token = boss) { return server->post("/api/opening/adjust", body, token); };

  EXPECT_EQ(adjust({{"customer_id", c}, {"amount", 100}}, staff).status, 403);
  expect_refused(adjust({{"customer_id", 999999}, {"amount", 100}}), 404, "客户不存在");
  expect_refused(adjust({{"customer_id", c}, {"buckets", {{{"container", "期初桶"}, {"qty", 0}}}}}), 400,
                 "金额和欠桶都是 0，没有要补的");
  // One hundredth more than the 8000 on record is refused. The floor looks at the opening figure
  // and not at what is unpaid, which is already 0 at this point.
  expect_refused(adjust({{"customer_id", c}, {"amount", -8001}}), 400,
                 "期初老客 现在期初欠款 ￥80.00，这次要冲减 ￥80.01，冲成负数了，请核对");
  // A customer whose opening shows a credit: any raise passes, containers alone pass, a further cut does not.
  expect_refused(adjust({{"customer_id", credit}, {"amount", -1}}), 400,
                 "期初多付 现在期初欠款 ￥-10.00，这次要冲减 ￥0.01，冲成负数了，请核对");
  // The result is still negative, -1000 + 400 = -600, and passes because only a reduction is held
  // to the floor. The cut by 1 just above failed for the same customer.
  Answer up = adjust({{"customer_id", credit}, {"amount", 400}});
  ASSERT_EQ(up.status, 200) << up.text;
  EXPECT_EQ(up.body["message"], "已补账，期初多付 期初欠款现为 ￥-6.00");
  ASSERT_EQ(adjust({{"customer_id", credit}, {"buckets", {{{"container", "期初桶"}, {"qty", 1}}}}}).status, 200);

  // Kept to compare with after the void, which must bring the customer's receivable back to
  // exactly these figures.
  const json before_receivable = receivable_row(c);
  // The third container line has a quantity of 0 and must be dropped, which is why the audit line
  // speaks of two container items and not three.
  Answer a = adjust({{"customer_id", c},
                     {"amount", -2000},
                     {"note", "少算了"},
                     {"buckets", {{{"container", "期初桶"}, {"qty", 2}, {"deposit_price", 3000}},
                                  {{"container", "大桶"}, {"qty", -1}},
                                  {{"container", "期初桶"}, {"qty", 0}}}}});
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "已补账，期初老客 期初欠款现为 ￥60.00");
  json line = last_audit();
  EXPECT_EQ(line["action"], "初始建账补账");
  EXPECT_EQ(line["target"], "customer");
  EXPECT_EQ(line["row_id"], c);
  EXPECT_EQ(line["detail"], "期初老客 货款 -20.00 元 / 桶 2 项");
  const long long batch = a.body["data"]["batch_id"];
  // The adjustment is dated on the opening's own day, 2026-02-28, and its note becomes the remark
  // of the debt line.
  EXPECT_EQ(count("SELECT count(*) FROM opening_txn WHERE batch_id = " + std::to_string(batch) +
                  " AND day = '2026-02-28' AND amount = -2000 AND remark = '少算了'"),
            1);
  json cs = customer_state(c);
  EXPECT_EQ(cs["opening_goods"], 6000);
  // The adjustment adds to the account that is there: 5 + 2 = 7 buckets holding 7 × 3000 = 21000.
  // The stored 大桶 gets an account of its own without a deposit. The comparison covers the order of
  // the list too.
  EXPECT_EQ(cs["buckets"], json({{{"dept_id", 0}, {"container", "大桶"}, {"qty", -1}, {"deposit", 0}, {"dept_name", ""}},
                                 {{"dept_id", 0}, {"container", "期初桶"}, {"qty", 7}, {"deposit", 21000}, {"dept_name", ""}}}));
  EXPECT_EQ(receivable_row(c)["opening"], 6000);
  EXPECT_EQ(receivable_row(c)["opening_unpaid"], 0);
  expect_accounts_match_replay();

  // Voids: the whole batch cannot go alone, a missing one is missing, the adjustment goes with its lines.
  const long long first = state()["batches"].back()["id"];
  expect_refused(server->post("/api/opening/batch/" + std::to_string(first) + "/void", nullptr, boss), 400,
                 "整批建账不能单独撤销，请用「撤销初始建账」重新来过");
  expect_refused(server->post("/api/opening/batch/999999/void", nullptr, boss), 404, "这条补账不存在");
  EXPECT_EQ(server->post("/api/opening/batch/" + std::to_string(batch) + "/void", nullptr, staff).status, 403);
  Answer v = server->post("/api/opening/batch/" + std::to_string(batch) + "/void", nullptr, boss);
  ASSERT_EQ(v.status, 200) << v.text;
  EXPECT_EQ(v.body["message"], "已撤销这次补账");
  line = last_audit();
  EXPECT_EQ(line["action"], "撤销初始建账补账");
  EXPECT_EQ(line["target"], "opening");
  EXPECT_EQ(line["row_id"], batch);
  EXPECT_EQ(line["detail"], "少算了");
  // The lines of a voided adjustment are deleted, not marked. The 大桶 account rested on that
  // adjustment alone, so it must disappear as well instead of staying at zero.
  EXPECT_EQ(count("SELECT count(*) FROM bucket_txn WHERE ref_id = " + std::to_string(batch) + " AND ref_type = 'opening'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bucket_account WHERE container = '大桶'"), 0);
  cs = customer_state(c);
  EXPECT_EQ(cs["opening_goods"], 8000);
  EXPECT_EQ(cs["buckets"].size(), 1u);
  EXPECT_EQ(cs["buckets"][0]["qty"], 5);
  const json after = receivable_row(c);
  EXPECT_EQ(after["opening"], before_receivable["opening"]);
  EXPECT_EQ(after["opening_unpaid"], before_receivable["opening_unpaid"]);
  EXPECT_EQ(after["total_due"], before_receivable["total_due"]);
  expect_accounts_match_replay();
}

// The reset is refused while anything is dated after the opening day, voided records included; each kind of
// business alone is enough. With none left it drops every act with its lines.
TEST_F(Opening, ResetRefusedAfterBusinessVoidedIncluded) {
  const long long c = count("SELECT id FROM customer WHERE name = '期初老客'");
  const std::string refused =
      "2026-02-28 之后已经发生过业务，不能整套重来（库存是按期初数扣的，擦掉会变负数）。要重做：先到设置页「清空业务数据」——清空会保留期初，然后回来再撤销";
  // At this point the order and the two payments of the manual opening test are what stands in the
  // way.
  expect_refused(server->post("/api/opening/reset", nullptr, boss), 400, refused);
  EXPECT_EQ(state()["can_reset"], false);

  // Clear it all, then bring back one kind of business at a time.
  for (const char* t : {"payment_alloc", "opening_alloc", "payment", "outbound_item", "outbound_order"})
    exec(std::string("DELETE FROM ") + t);
  exec("DELETE FROM stock_ledger WHERE coalesce(ref_type, '') <> 'opening'");
  exec("DELETE FROM bucket_txn WHERE coalesce(ref_type, '') <> 'opening'");
  const std::string cs = std::to_string(c), p = std::to_string(bottles);
  // Each pair adds one record dated after the opening and takes it away again. Where a record can
  // be void it is inserted as void. The ref_type 'void' on the stock line serves to find it for
  // removal, and the container line is found by having no ref_type, so a change to an insert must
  // be carried into its delete.
  const std::vector<std::pair<std::string, std::string>> business = {
      {"INSERT INTO outbound_order (order_no, day, customer_id, status) VALUES ('SO1', '2026-03-02', " + cs + ", 'VOID')",
       "DELETE FROM outbound_order"},
      {"INSERT INTO payment (day, customer_id, amount, status) VALUES ('2026-03-02', " + cs + ", 100, 'VOID')",
       "DELETE FROM payment"},
      {"INSERT INTO production_batch (batch_no, product_id, day, qty, void) VALUES ('B1', " + p + ", '2026-03-02', 1, 1)",
       "DELETE FROM production_batch"},
      {"INSERT INTO demand_order (order_no, day, customer_id, items) VALUES ('DO1', '2026-03-02', " + cs + ", '[]')",
       "DELETE FROM demand_order"},
      {"INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, void) VALUES ('2026-03-02', " + p +
           ", 'in', 1, 'void', 1)",
       "DELETE FROM stock_ledger WHERE ref_type = 'void'"},
      {"INSERT INTO bucket_txn (day, customer_id, container, direction, qty) VALUES ('2026-03-02', " + cs +
           ", '期初桶', 'return', 1)",
       "DELETE FROM bucket_txn WHERE ref_type IS NULL"},
  };
  for (const auto& [add, remove] : business) {
    exec(add);
    expect_refused(server->post("/api/opening/reset", nullptr, boss), 400, refused, add);
    // The record is removed before the next one is added, so each refusal is caused by one kind of
    // business alone. A record left behind would make the following refusals prove nothing and
    // would fail the can_reset check after the loop.
    exec(remove);
  }
  EXPECT_EQ(state()["can_reset"], true);
  {
    // The lines were inserted and deleted by plain SQL, so the water stock and the customer's
    // container account are worked out again and committed before the reset uses them.
    db::Session s = db::Session::writer();
    services::recalc_stock(s, water);
    services::recalc_bucket(s, c, "期初桶", 0);
    s.commit();
  }
  Answer r = server->post("/api/opening/reset", nullptr, boss);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(count("SELECT count(*) FROM opening_batch"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM opening_txn"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bucket_txn"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bucket_account WHERE container IN ('期初桶', '未知容器')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM stock_ledger"), 0);
  EXPECT_EQ(state()["done"], false);
}

}  // namespace
