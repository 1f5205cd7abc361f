// Sizes that make no sense, over real HTTP: sums derived from bounded inputs (container deposits of the opening and
// of returns, the tickets an order needs, the totals a document leaves stored) refused with nothing written; master
// data below 0 refused by the forms and the product import alike; the spreadsheet opening's preview holding rows to
// the commit's bounds; the opening reset while any business exists; and a product named by a hand-entered loss.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "core/services/stock.h"
#include "core/xlsx.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

constexpr long long kQty = 1'000'000'000;          // the quantity bound
constexpr long long kMoney = 1'000'000'000'000;    // the money bound, in cents
const std::string kMoneyBeyond = "金额不能超过 1000000000000";
const std::string kQtyBeyond = "数量不能超过 1000000000";
const char* const kOpeningDay = "2026-01-01";

xlsx::Value T(const char* s) { return std::string(s); }
xlsx::Value N(double d) { return d; }
const xlsx::Value E{};

long long product(db::Session& s, const char* name, const char* container, long long deposit, long long ticket_qty = 0) {
  return insert_row(s, "product", {{"name", name}, {"container", container}, {"unit", "桶"},
                                   {"is_returnable", *container ? 1 : 0}, {"default_deposit", deposit},
                                   {"standard_price", 100}, {"ticket_qty", ticket_qty}, {"active", 1}});
}

long long customer(const std::string& name) { return insert_row("customer", {{"name", name}}); }

void stock(long long product_id, long long qty) {
  db::Session s = db::Session::writer();
  services::move_stock(s, product_id, qty, std::string("production"), std::nullopt, std::string("2026-03-01"));
  s.commit();
}

// Containers lent to the customer at `deposit_price` each, booked straight into the file.
void lend(long long customer_id, const char* container, long long qty, long long deposit_price) {
  db::Session s = db::Session::writer();
  services::BucketMove m;
  m.customer_id = customer_id;
  m.container = container;
  m.issue = qty;
  m.deposit_price = deposit_price;
  m.day = "2026-03-01";
  services::bucket_move(s, m);
  s.commit();
}

// Everything a refused document could have written.
std::vector<std::string> written() {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT count(*) FROM outbound_order", "SELECT count(*) FROM outbound_item", "SELECT count(*) FROM bucket_txn",
        "SELECT total(deposit_held) || ' / ' || total(owed_qty) FROM bucket_account", "SELECT count(*) FROM ticket_txn",
        "SELECT count(*) FROM payment", "SELECT count(*) FROM stock_ledger", "SELECT count(*) FROM opening_batch",
        "SELECT count(*) FROM opening_txn", "SELECT count(*) FROM customer", "SELECT count(*) FROM loss",
        "SELECT count(*) FROM audit_log", "SELECT value FROM app_setting WHERE key = 'opening_day'"})
    out.push_back(cell(sql));
  return out;
}

class DerivedSums : public StoreSuite {};

// Each case is reproduced from the sizes that once stored an overflowed deposit or ticket count, or pushed a stored
// total past its bound; every one is refused with 422 and leaves the file as it was. The cases run in order: the
// openings first, then business after the opening day.
TEST_F(DerivedSums, RefusedBeforeAnythingIsWritten) {
  long long keg = 0, heavy = 0, single = 0;
  {
    db::Session s = db::Session::writer();
    keg = product(s, "押金桶水", "押金桶", 3000);
    product(s, "贵桶水", "贵桶", kMoney);  // lends 贵桶 at the largest deposit
    heavy = product(s, "大票水", "", 0, kQty);  // one unit takes a billion tickets
    single = product(s, "一票水", "", 0, 1);
    s.commit();
  }
  const long long opener = customer("建账户"), adjusted = customer("补账户"), returner = customer("回桶户"),
                  ticketed = customer("用票户"), holder = customer("押金满户"), buyer = customer("买票户");
  auto bucket = [](long long c, const char* container, long long qty, long long deposit) {
    return json{{"customer_id", c}, {"container", container}, {"qty", qty}, {"deposit_price", deposit}};
  };
  auto order = [&](long long c, json items, bool tickets) {
    return json{{"customer_id", c}, {"day", "2026-03-02"}, {"driver", "老周"}, {"use_ticket", tickets ? 1 : 0},
                {"items", std::move(items)}};
  };

  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string path;
    json body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"an opening line of a billion containers at the largest deposit", nullptr, "/api/opening",
       {{"day", kOpeningDay}, {"buckets", {bucket(opener, "押金桶", kQty, kMoney)}}},
       "buckets.0.qty：" + kMoneyBeyond},
      {"two opening lines whose deposits together pass the bound", nullptr, "/api/opening",
       {{"day", kOpeningDay}, {"buckets", {bucket(opener, "押金桶", kQty, 1000), bucket(opener, "押金桶", 1, 1000)}}},
       "buckets.1.qty：" + kMoneyBeyond},
      {"a spreadsheet row at the container's default deposit", nullptr, "/api/opening/import",
       {{"day", kOpeningDay}, {"rows", {{{"name", "大户"}, {"buckets", {{{"container", "贵桶"}, {"qty", 2}}}}}}}},
       "「大户」「贵桶」押金（欠桶数 × 押金单价）不能超过 10000000000 元"},
      {"an adjustment line of a billion containers at the largest deposit",
       [&] {
         Answer a = server->post("/api/opening", {{"day", kOpeningDay}, {"customers", {{{"customer_id", opener},
                                                                                         {"amount", 100}}}}},
                                 boss);
         ASSERT_EQ(a.status, 200) << a.text;
       },
       "/api/opening/adjust", {{"customer_id", adjusted}, {"buckets", {bucket(0, "押金桶", kQty, kMoney)}}},
       "buckets.0.qty：" + kMoneyBeyond},
      {"a return of containers lent without deposit, at the product's deposit",
       [&] { lend(returner, "贵桶", kQty, 0); }, "/api/outbound/return-bucket",
       {{"customer_id", returner}, {"container", "贵桶"}, {"qty", kQty}}, "qty：" + kMoneyBeyond},
      {"an order whose one line needs two billion tickets", [&] { stock(heavy, 10); }, "/api/outbound",
       order(ticketed, {order_line(heavy, 2)}, true), "items.0.qty：" + kQtyBeyond},
      {"an order whose lines together need more than a billion tickets", [&] { stock(single, kQty); }, "/api/outbound",
       order(ticketed, {order_line(single, 600'000'000), order_line(heavy, 1)}, true), "items.1.qty：" + kQtyBeyond},
      {"an order that leaves the account holding more deposit than the bound",
       [&] {
         lend(holder, "押金桶", kQty, 1000);  // exactly the bound held
         stock(keg, 10);
       },
       "/api/outbound", order(holder, {order_line(keg, 1)}, false), "items.0.qty：" + kMoneyBeyond},
      {"a ticket sale past the bound of the balance",
       [&] {
         insert_row("ticket_txn", {{"day", "2026-03-01"}, {"customer_id", buyer}, {"direction", "issue"},
                                   {"qty", kQty}, {"amount", 0}});
       },
       "/api/tickets", {{"customer_id", buyer}, {"direction", "issue"}, {"qty", 1}}, "qty：" + kQtyBeyond},
  };
  for (const auto& c : cases) {
    if (c.setup) c.setup();
    const auto before = written();
    expect_refused(server->post(c.path, c.body, boss), 422, c.detail, c.what);
    EXPECT_EQ(written(), before) << c.what;
  }

  // At the bound itself: a line that needs exactly a billion tickets is taken.
  Answer a = server->post("/api/outbound", order(ticketed, {order_line(heavy, 1)}, true), boss);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["data"]["ticket_used"], kQty);
}

class MasterBounds : public StoreSuite {};

// A price, deposit or count per unit below 0 is refused by the product form (create and edit), the special prices
// and the product import, with the validation layer's text; nothing changes. 0 units per case stays allowed.
TEST_F(MasterBounds, NegativeValuesAreRefusedEverywhere) {
  const long long cid = customer("专价户");
  Answer made = server->post("/api/products", {{"name", "正常水"}, {"standard_price", 1000}}, boss);
  ASSERT_EQ(made.status, 200) << made.text;
  const long long pid = made.body["data"]["id"];
  const std::string stored = "SELECT standard_price || '/' || default_deposit || '/' || units_per_case || '/' || "
                             "ticket_qty FROM product WHERE id = " + std::to_string(pid);
  const std::string before = cell(stored);

  for (const char* field : {"standard_price", "default_deposit", "units_per_case", "ticket_qty"}) {
    const std::string detail = std::string(field) + "：不能小于 0";
    const long long products = count("SELECT count(*) FROM product");
    expect_refused(server->post("/api/products", {{"name", "负值水"}, {field, -1}}, boss), 422, detail, field);
    expect_refused(server->call("PUT", "/api/products/" + std::to_string(pid), {{"name", "正常水"}, {field, -1}}, boss),
                   422, detail, field);
    EXPECT_EQ(count("SELECT count(*) FROM product"), products) << field;
    EXPECT_EQ(cell(stored), before) << field;
  }
  for (const char* field : {"price", "deposit"}) {
    json row = {{"product_id", pid}, {"price", 500}, {"deposit", 2000}};
    row[field] = -1;
    expect_refused(
        server->call("PUT", "/api/customers/" + std::to_string(cid) + "/prices", {{"rows", {row}}}, boss), 422,
        std::string("rows.0.") + field + "：不能小于 0", field);
    EXPECT_EQ(count("SELECT count(*) FROM customer_price"), 0) << field;
  }
  Answer zero = server->call("PUT", "/api/products/" + std::to_string(pid), {{"name", "正常水"}, {"units_per_case", 0}},
                             boss);
  EXPECT_EQ(zero.status, 200) << zero.text;

  // Texts beyond their column's size are refused like the form refuses them.
  std::string long_name;
  for (int i = 0; i < 61; ++i) long_name += "水";
  const std::string sheet = xlsx::write({{"Sheet1",
                                          {},
                                          {{T("产品名称*"), T("品类"), T("规格"), T("单位"), T("标准价(元)"),
                                            T("默认押金(元)"), T("包装容器"), T("水票张数"), T("安全线"), T("备注")},
                                           {T("负价水"), E, E, E, N(-5), E, E, E, E, E},
                                           {T("负押金水"), E, E, E, N(5), N(-20), T("三环桶"), E, E, E},
                                           {T("负票水"), E, E, E, N(5), E, E, N(-1), E, E},
                                           {T("好水"), E, E, E, N(5), N(20), T("三环桶"), N(1), E, E},
                                           {T(long_name.c_str()), E, E, E, N(5), E, E, E, E, E},
                                           {T("长规格水"), E, T(std::string(31, 'L').c_str()), E, N(5), E, E, E, E, E}}}});
  Answer imported = server->upload("/api/import/products", {{"file", sheet, "p.xlsx", xlsx::kMediaType}}, boss);
  ASSERT_EQ(imported.status, 200) << imported.text;
  EXPECT_EQ(imported.body["data"]["errors"], json({"第 2 行「负价水」：标准价(元)「-5」不能小于 0",
                                                   "第 3 行「负押金水」：默认押金(元)「-20」不能小于 0",
                                                   "第 4 行「负票水」：水票张数「-1」不能小于 0",
                                                   "第 6 行「" + long_name + "」：产品名称不能超过 60 个字",
                                                   "第 7 行「长规格水」：规格不能超过 30 个字"}));
  EXPECT_EQ(imported.body["data"]["created"], 1);
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE name IN ('负价水', '负押金水', '负票水')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE default_deposit < 0 OR standard_price < 0 OR ticket_qty < 0"),
            0);
}

// A disabled product that only a hand-entered loss names is kept by the retirement refusal, counting the loss,
// instead of failing on the loss's foreign key.
TEST_F(MasterBounds, HandEnteredLossesKeepAProduct) {
  Answer made = server->post("/api/products", {{"name", "报损水"}}, boss);
  ASSERT_EQ(made.status, 200) << made.text;
  const std::string pid = std::to_string(made.body["data"]["id"].get<long long>());
  Answer loss = server->post("/api/losses", {{"day", "2026-03-01"}, {"product_id", std::stoll(pid)}, {"qty", 2}}, boss);
  ASSERT_EQ(loss.status, 200) << loss.text;
  ASSERT_EQ(server->post("/api/products/" + pid + "/disable", nullptr, boss).status, 200);

  expect_refused(server->call("DELETE", "/api/products/" + pid, nullptr, boss), 400,
                 "「报损水」还有业务记录（损耗 1 条），删除会弄丢历史账，无法删除。保留为「停用」即可：开单选不到、历史照常显示。");
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE id = " + pid), 1);
}

class OpeningBounds : public StoreSuite {
 protected:
  static json state() { return server->get("/api/opening", boss).body["data"]; }
};

// The preview holds every row to the commit's bounds: a row it answers as a problem is one the commit refuses, and
// a row at the bound is taken by both. Then the reset is refused while any business exists, on whatever day.
TEST_F(OpeningBounds, PreviewMatchesCommitAndResetWaitsForNoBusiness) {
  long long bottles = 0;
  {
    db::Session s = db::Session::writer();
    product(s, "期初桶水", "期初桶", 3000);
    product(s, "贵桶水", "贵桶", kMoney);
    bottles = product(s, "当天瓶水", "", 0);
    s.commit();
  }
  const std::vector<xlsx::Value> header = {T("客户名称"), T("欠货款(元)"), T("押金(元/只，可留空)"), T("期初桶(只)"),
                                           T("贵桶(只)")};
  auto preview = [&](std::vector<xlsx::Value> row) {
    Answer a = server->upload("/api/opening/import/preview",
                              {{"file", xlsx::write({{"期初欠款欠桶", {}, {header, std::move(row)}}}), "o.xlsx",
                                xlsx::kMediaType}},
                              boss);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"];
  };
  auto commit = [&](json row) {
    return server->post("/api/opening/import", {{"day", kOpeningDay}, {"rows", {std::move(row)}}}, boss);
  };
  auto containers = [](long long first, long long dear) {
    json out = json::array();
    if (first) out.push_back({{"container", "期初桶"}, {"qty", first}});
    if (dear) out.push_back({{"container", "贵桶"}, {"qty", dear}});
    return out;
  };

  struct Case {
    std::vector<xlsx::Value> cells;
    std::string reason;
    json row;  // the row as the screen would send it, had the preview taken it
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{T("大欠户"), N(1e11), E, E, E}, "欠货款不能超过 10000000000 元", {{"name", "大欠户"}, {"amount", 10 * kMoney}},
       "rows.0.amount：不能超过 1000000000000"},
      {{T("贵押户"), N(1), N(1e11), N(1), E}, "押金单价不能超过 10000000000 元",
       {{"name", "贵押户"}, {"amount", 100}, {"deposit_price", 10 * kMoney}, {"buckets", containers(1, 0)}},
       "rows.0.deposit_price：不能超过 1000000000000"},
      {{T("多桶户"), E, E, N(2e9), E}, "「期初桶」欠桶数不能超过 1000000000",
       {{"name", "多桶户"}, {"buckets", containers(2 * kQty, 0)}}, "rows.0.buckets.0.qty：不能超过 1000000000"},
      {{T("押满户"), E, N(1e10), N(2), E}, "「期初桶」押金（欠桶数 × 押金单价）不能超过 10000000000 元",
       {{"name", "押满户"}, {"deposit_price", kMoney}, {"buckets", containers(2, 0)}},
       "「押满户」「期初桶」押金（欠桶数 × 押金单价）不能超过 10000000000 元"},
      {{T("贵桶户"), E, E, E, N(2)}, "「贵桶」押金（欠桶数 × 押金单价）不能超过 10000000000 元",
       {{"name", "贵桶户"}, {"buckets", containers(0, 2)}},
       "「贵桶户」「贵桶」押金（欠桶数 × 押金单价）不能超过 10000000000 元"},
  };
  const auto before = written();
  for (const auto& c : cases) {
    const std::string name = c.row["name"];
    const json p = preview(c.cells);
    EXPECT_EQ(p["errors"], json({"第 2 行「" + name + "」：" + c.reason})) << name;
    EXPECT_EQ(p["rows"].size(), 1u) << name << ": only the summary row of the problems";
    expect_refused(commit(c.row), 422, c.detail, name);
  }
  EXPECT_EQ(written(), before);

  // A billion containers at 10.00 each hold exactly the bound.
  const json p = preview({T("满额户"), N(0), N(10), N(1e9), E});
  ASSERT_EQ(p["errors"], json::array()) << p.dump();
  Answer done = server->post("/api/opening/import", {{"day", kOpeningDay}, {"rows", {p["rows"][0]}},
                                                     {"products", {{{"product_id", bottles}, {"qty", 10}}}}},
                             boss);
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(cell("SELECT deposit_held FROM bucket_account WHERE container = '期初桶'"), std::to_string(kMoney));

  // An order dated on the opening day is business too: undoing the opening under it would leave the stock at -5.
  const std::string refused = std::string(kOpeningDay) +
                              " 之后已经发生过业务，不能整套重来（库存是按期初数扣的，擦掉会变负数）。要重做：先到设置页「清空业务数据」——清空会保留期初，然后回来再撤销";
  const long long shop = customer("当天客户");
  post_order(*server, boss, shop, kOpeningDay, {order_line(bottles, 5)});
  const auto opened = written();
  expect_refused(server->post("/api/opening/reset", nullptr, boss), 400, refused, "an order on the opening day");
  EXPECT_EQ(state()["can_reset"], false);
  EXPECT_EQ(written(), opened);
  {
    db::Session s = db::Session::reader();
    EXPECT_EQ(services::stock_balance(s, bottles), 5);
  }

  // So is a payment dated before the opening day, alone.
  exec("DELETE FROM outbound_item");
  exec("DELETE FROM outbound_order");
  exec("DELETE FROM stock_ledger WHERE ref_type = 'outbound'");
  const long long paid = insert_row("payment", {{"day", "2025-12-31"}, {"customer_id", shop}, {"amount", 100}});
  expect_refused(server->post("/api/opening/reset", nullptr, boss), 400, refused, "a payment before the opening day");
  EXPECT_EQ(state()["can_reset"], false);
  exec("DELETE FROM payment WHERE id = " + std::to_string(paid));
  EXPECT_EQ(state()["can_reset"], true);
}

}  // namespace
