// Outbound orders over real HTTP: creation and its refusals, the list and detail with what is unpaid, voids and
// batch voids. Products, customers, departments and opening stock are booked straight into the server's
// database file, so every case starts from known figures.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "core/db/db.h"
#include "core/services/containers.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Most orders below carry this day, so it also fixes the expected numbers: SO202611010001 is this
// date followed by a four-digit count.
constexpr const char* kDay = "2026-11-01";

// Server, database and ids are shared by the whole suite, and the tests lean on what earlier ones
// leave behind: a voided order of the first test is counted by the second, and a sale left live by
// the batch void test enters the last test's remaining figure. Reordering tests, or running one
// alone, changes the expected totals.
class Outbound : public StoreSuite {
 protected:
  // One writer session books everything and commits once, at the end. The customers must come
  // before the departments, whose rows carry the id of `office`.
  static void SetUpTestSuite() {
    start_store();
    db::Session s = db::Session::writer();
    // Money is in cents: water sells at 10.00 with a 20.00 deposit on its container. Bottles carry
    // no container, deposit or tickets, which makes them the product for the cases where a return
    // or a ticket must be refused.
    auto product = [&](const char* name, const char* container, const char* unit, int returnable, int deposit,
                       int price, int ticket_qty, int active) {
      return insert_row(s, "product", {{"name", name}, {"container", container}, {"unit", unit},
                                       {"is_returnable", returnable}, {"default_deposit", deposit},
                                       {"standard_price", price}, {"ticket_qty", ticket_qty}, {"active", active}});
    };
    water = product("测试桶水", "测试桶", "桶", 1, 2000, 1000, 1, 1);
    bottles = product("测试瓶水", "", "箱", 0, 0, 3000, 0, 1);
    retired = product("停用水", "", "桶", 0, 0, 500, 1, 0);
    // With `dept_mode` 1 every order line must name a department. `empty_office` has the mode but
    // no department, so it can reach the refusal for that state.
    auto customer = [&](const char* name, int dept_mode) {
      return insert_row(s, "customer", {{"name", name}, {"region", "东区"}, {"dept_mode", dept_mode}});
    };
    shop = customer("散客甲", 0);
    office = customer("单位乙", 1);
    empty_office = customer("单位丙", 1);
    held = customer("老客丁", 0);
    // All three departments belong to `office`; the inactive one exists only to be refused.
    auto dept = [&](const char* name, int active) {
      return insert_row(s, "customer_dept", {{"customer_id", office}, {"name", name}, {"active", active}});
    };
    dept_a = dept("一科", 1);
    dept_off = dept("二科", 0);
    dept_c = dept("三科", 1);
    // The stock refusals quote this opening 100 in their text, so changing it means changing those
    // messages too.
    services::move_stock(s, water, 100, "adjust");
    services::move_stock(s, bottles, 50, "adjust");
    s.commit();
  }

  static long long stock(long long product) {
    db::Session s = db::Session::reader();
    return services::stock_balance(s, product);
  }
  // Department 0 is the customer's own level, where the lines of a customer without departments
  // are booked. A missing account gives a default one, so a check can read its fields without
  // testing for presence first.
  static services::BucketAccount account(long long customer, long long dept = 0) {
    db::Session s = db::Session::reader();
    return services::find_account(s, customer, "测试桶", dept).value_or(services::BucketAccount{});
  }
  static json line(long long product, long long qty, json extra = json::object()) {
    extra["product_id"] = product;
    extra["qty"] = qty;
    return extra;
  }
  // Driver and day are filled in only when the case has not set them, which lets a case send a
  // blank driver or another day. Customer and items always overwrite what `extra` holds.
  static json order(long long customer, json items, json extra = json::object()) {
    extra["customer_id"] = customer;
    extra["items"] = std::move(items);
    if (!extra.contains("driver")) extra["driver"] = "老周";
    if (!extra.contains("day")) extra["day"] = kDay;
    return extra;
  }
  static Answer create(const json& body, const std::string& token = boss) {
    return server->post("/api/outbound", body, token);
  }

  // Static because the suite setup is static and googletest builds a new fixture object for each
  // test; ordinary members would lose the ids.
  static long long water, bottles, retired, shop, office, empty_office, held, dept_a, dept_off, dept_c;
};
long long Outbound::water, Outbound::bottles, Outbound::retired, Outbound::shop, Outbound::office,
    Outbound::empty_office, Outbound::held, Outbound::dept_a, Outbound::dept_off, Outbound::dept_c;

}  // namespace

// Every refusal of creation with its status and text; none of them leaves a line behind or uses up a number.
TEST_F(Outbound, RefusalsWriteNothing) {
  const auto d = [](long long id) { return std::to_string(id); };
  struct Case {
    json body;
    int status;
    std::string detail;
  };
  // Since every case is refused, stock stays at 100 and no container is owed throughout, so the
  // figures in the texts do not depend on the order of the cases. Units damaged on the way out
  // count towards the stock needed: 100 sold plus 1 damaged asks for 101. Returning 3 against 2
  // sold and 0 owed leaves one container unexplained.
  const std::vector<Case> cases = {
      {order(999999, {line(water, 1)}), 404, "客户不存在"},
      {order(shop, json::array()), 400, "至少一行出库明细"},
      {order(empty_office, {line(water, 1)}), 400,
       "单位丙 按部门核算，但还没建部门：请先到「客户资料 › 部门」把科室加上，再开单"},
      {order(office, {line(water, 1)}, {{"dept_id", 999999}}), 400, "部门不属于这个客户，请重新选择"},
      {order(office, {line(water, 1)}, {{"dept_id", dept_off}}), 400, "「二科」已停用，新单不能选它"},
      {order(shop, {line(water, 1)}, {{"driver", "  "}}), 400, "送货人没填"},
      {order(shop, {line(999999, 1)}), 404, "产品 999999 不存在"},
      {order(shop, {line(retired, 1)}), 400, "停用水 已停用，要出库请先在产品页启用"},
      {order(office, {line(water, 1)}), 400, "测试桶水：这家客户按部门核算，每一行都要选具体部门（不能记在单位本级）"},
      {order(office, {line(water, 1, {{"dept_id", dept_off}})}), 400, "测试桶水：「二科」已停用，新单不能选它"},
      {order(shop, {line(water, 1), line(water, 2)}), 400, "测试桶水 在「单位本级」重复出现，请合并成一行"},
      {order(office, {line(water, 1), line(water, 2)}, {{"dept_id", dept_a}}), 400,
       "测试桶水 在「一科」重复出现，请合并成一行"},
      {order(shop, {line(water, 0)}), 400, "测试桶水 出库数量必须大于 0"},
      {order(shop, {line(water, 1, {{"damaged_out", -1}})}), 400, "测试桶水 回收/损坏数量不能为负"},
      {order(shop, {line(water, 1, {{"price", -1}})}), 400, "测试桶水 单价不能为负"},
      {order(shop, {line(bottles, 1, {{"returned_qty", 1}})}), 400, "测试瓶水 是不回收产品，不能登记回收数量"},
      {order(shop, {line(water, 100, {{"damaged_out", 1}})}), 400, "测试桶水 库存不足（现存 100桶，本次需 101桶）"},
      // The second line's stock check sees the first line's quantity.
      {order(office, {line(water, 60, {{"dept_id", dept_a}}), line(water, 41, {{"dept_id", dept_c}})}), 400,
       "测试桶水 库存不足（现存 40桶，本次需 41桶）"},
      {order(shop, {line(water, 2, {{"returned_qty", 3}})}), 400,
       "测试桶水（单位本级）：本次出库 2桶，该部门原本还欠 0桶，这两项加起来不够抵本次收的 3桶。"
       "多出的会记成存桶（不退押金），确认没填错再提交"},
      {order(shop, {line(bottles, 1)}, {{"use_ticket", 1}}), 400, "测试瓶水 不支持水票抵扣，请改用现金/微信收款"},
      {order(shop, {line(water, 1)}, {{"use_ticket", 1}, {"paid_amount", 100}}), 400,
       "用票结算的这单不要再填现金收款；押金可另记挂账"},
      {order(shop, {line(water, 1)}, {{"use_ticket", 1}, {"ticket_count", 0}}), 400,
       "用水票结算时张数必须大于 0；要挂账请把收款方式改成挂账"},
      {order(shop, {line(water, 1)}, {{"paid_amount", -1}}), 400, "收款金额不能为负"},
      // 10.00 of goods and 20.00 of deposit: one cent more than 30.00 is refused.
      {order(shop, {line(water, 1)}, {{"paid_amount", 3001}}), 400, "本单应收 ￥30.00，实收不能超过应收；多收请单独做预收"},
  };
  // Expectations rather than assertions, so one wrong case does not hide the rest; the dumped body
  // tells which case failed.
  for (const auto& c : cases) {
    auto a = create(c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " " << a.text;
    EXPECT_EQ(a.body["detail"], c.detail) << c.body.dump();
  }
  // A line amount beyond the money bound is a 422 at the line's quantity.
  auto huge = create(order(shop, {line(water, 2, {{"price", 1'000'000'000'000LL}})}));
  // The error is looked up by its field path, where 0 is the index of the first line.
  EXPECT_EQ(huge.status, 422);
  EXPECT_NE(huge.text.find("items.0.qty"), std::string::npos) << huge.text;
  // Counting whole tables works only while this test runs first on the fresh database; later tests
  // leave rows in them.
  for (const char* table : {"outbound_order", "outbound_item", "bucket_txn", "loss", "ticket_txn", "payment"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(stock(water), 100);
  EXPECT_EQ(server->get("/api/outbound", boss).body["total"], 0);

  // Exactly 30.00 is accepted, the other side of the limit refused above at 30.01. Number 0001 on
  // both order and voucher shows that the refusals used none.
  auto a = create(order(shop, {line(water, 1)}, {{"paid_amount", 3000}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["data"]["order_no"], "SO202611010001");
  EXPECT_EQ(a.body["data"]["voucher_no"], "RC202611010001");
  EXPECT_EQ(a.body["data"]["paid"], 3000);
  // The void gives back the unit and its container, but the order and its payment stay as VOID
  // rows, which the next test counts.
  server->post("/api/outbound/" + a.body["data"]["id"].dump() + "/void", json::object(), boss);
}

// A sale with containers back, damage on the way and money taken now; the list, the detail, and the void that
// puts stock, containers, deposit and the payment back.
TEST_F(Outbound, SaleListDetailAndVoid) {
  const long long stock0 = stock(water);
  auto a = create(order(shop, {line(water, 5, {{"returned_qty", 2}, {"damaged_out", 1}, {"damaged_return", 1}}),
                               line(bottles, 2, {{"price", 2500}})},
                        {{"paid_amount", 5000}, {"pay_method", "微信"}, {"delivery", 1}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "出库成功");
  const long long id = a.body["data"]["id"].get<long long>();
  // Goods 5 × 10.00 + 2 × 25.00; 3 containers stay out at 20.00.
  EXPECT_EQ(a.body["data"]["receivable"], 10000 + 6000);
  // The 5 sold and the 1 damaged on the way out leave stock. The damaged return does not change
  // it.
  EXPECT_EQ(stock(water), stock0 - 6);
  // 5 out less 2 returned; neither damage figure changes what the customer owes.
  EXPECT_EQ(account(shop).owed_qty, 3);
  EXPECT_EQ(account(shop).deposit_held, 6000);
  // The order reports damage twice, once going out and once coming back, and each gets its own
  // loss row.
  EXPECT_EQ(count("SELECT count(*) FROM loss WHERE ref_type = 'outbound' AND ref_id = " + std::to_string(id)), 2);

  auto d = server->get("/api/outbound/" + std::to_string(id), boss).body["data"];
  EXPECT_EQ(d["customer_name"], "散客甲");
  EXPECT_EQ(d["region"], "东区");
  EXPECT_EQ(d["dept_name"], "");
  EXPECT_EQ(d["need_receipt"], true);
  EXPECT_EQ(d["paid_amount"], 5000);
  EXPECT_EQ(d["unpaid"], 11000);
  EXPECT_EQ(d["created_by"], "老板");
  EXPECT_EQ(d["items"][0]["deposit_amount"], 6000);
  EXPECT_EQ(d["items"][0]["owed_qty"], 3);
  EXPECT_EQ(d["items"][0]["is_returnable"], true);
  EXPECT_EQ(d["items"][0]["container"], "测试桶");
  // A line without a department is shown under the customer's own level, while the order's own
  // department name above stays empty.
  EXPECT_EQ(d["items"][0]["dept_name"], "单位本级");
  // 2 at the 25.00 typed on the line, which takes the place of the standard 30.00.
  EXPECT_EQ(d["items"][1]["amount"], 5000);
  EXPECT_EQ(server->get("/api/outbound/999999", boss).body["detail"], "出库单不存在");

  // A second order of a strict customer over two departments is mixed; then the list of the day.
  auto b = create(order(office, {line(water, 1), line(bottles, 1, {{"dept_id", dept_c}})}, {{"dept_id", dept_a}}));
  // The water line names no department and takes the order's `dept_a`; the bottles line overrides
  // it with `dept_c`.
  ASSERT_EQ(b.status, 200) << b.text;
  auto list = server->get("/api/outbound?from=2026-11-01&to=2026-11-01&sort=order_no&order=asc", boss).body;
  // Fatal on purpose, because the checks below index three entries. The voided order counts in the
  // total and in `rows` but adds nothing to the money sums, nor to the day's count of 2.
  ASSERT_EQ(list["total"], 3) << list.dump();  // the first test's voided order included
  EXPECT_EQ(list["summary"]["rows"], 3);
  // The second order adds 10.00 of water and 30.00 of bottles, and a 20.00 deposit on top in the
  // receivable.
  EXPECT_EQ(list["summary"]["goods"], 10000 + 4000);
  EXPECT_EQ(list["summary"]["receivable"], 16000 + 6000);
  EXPECT_EQ(list["summary"]["paid"], 5000);
  EXPECT_EQ(list["summary"]["unpaid"], 11000 + 6000);
  EXPECT_EQ(list["days"][0]["count"], 2);
  // Ascending order numbers put the first test's voided order at index 0 and this test's two after
  // it.
  const auto& first = list["data"][0];
  EXPECT_EQ(first["status"], "VOID");
  EXPECT_EQ(first["unpaid"], 0);
  EXPECT_EQ(list["data"][1]["items"].size(), 2u);
  EXPECT_EQ(list["data"][2]["dept_mixed"], true);
  EXPECT_EQ(list["data"][2]["dept_id"], 0);
  // Of the three orders, only the first of this test was created with `delivery` set.
  EXPECT_EQ(server->get("/api/outbound?pending=1", boss).body["total"], 1);

  auto v = server->post("/api/outbound/" + std::to_string(id) + "/void", json::object(), boss);
  EXPECT_EQ(v.body["message"], "已红冲，库存与欠桶已回滚；本单关联收款 ￥50.00 已同步红冲");
  EXPECT_EQ(v.body["data"]["refunded"], 5000);
  EXPECT_EQ(stock(water), stock0 - 1);  // only the second order's unit is still out
  EXPECT_EQ(account(shop).owed_qty, 0);
  EXPECT_EQ(account(shop).deposit_held, 0);
  // This order's payment and the one voided at the end of the first test.
  EXPECT_EQ(count("SELECT count(*) FROM payment WHERE status = 'VOID'"), 2);
  // A loss row whose `void` is null counts as live, hence the coalesce.
  EXPECT_EQ(count("SELECT count(*) FROM loss WHERE coalesce(void, 0) = 0 AND ref_id = " + std::to_string(id)), 0);
  // A second void must be refused, or stock and deposit would be given back twice.
  auto again = server->post("/api/outbound/" + std::to_string(id) + "/void", json::object(), boss);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["detail"], "该单据已红冲");
  server->post("/api/outbound/" + b.body["data"]["id"].dump() + "/void", json::object(), boss);
}

// Tickets: the count defaults to quantity × tickets per unit, and a void writes the negative use.
TEST_F(Outbound, TicketsAndTheirReturn) {
  // All 3 containers come back at once, so no deposit is due and the tickets settle the whole
  // order: 3 units at 1 ticket each.
  auto a = create(order(shop, {line(water, 3, {{"returned_qty", 3}})}, {{"use_ticket", 1}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "出库成功；用水票 3 张");
  EXPECT_EQ(a.body["data"]["voucher_no"], nullptr);
  const std::string id = a.body["data"]["id"].dump();
  server->post("/api/outbound/" + id + "/void", json::object(), boss);
  // Use and return share the order's id, so the two rows of 3 cancel out to zero.
  EXPECT_EQ(count("SELECT sum(qty) FROM ticket_txn WHERE ref_id = " + id), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_txn WHERE ref_type = 'void' AND remark LIKE '% 退票 3 张'"), 1);
}

// Owed 1 at 10.00, an order of 2 at 20.00, then 2 collected against the order at the average (as a delivery
// receipt books them): the void mirrors the order's own lines newest first and leaves the 10.00 held before the
// order. Mirrored oldest first it would leave 16.67; rebuilt from the order's lines, nothing.
TEST_F(Outbound, VoidMirrorsTheOrdersContainerLines) {
  {
    // Booked without a reference to any order, so the later void has no claim on this container or
    // its 10.00.
    db::Session s = db::Session::writer();
    services::BucketMove m;
    m.customer_id = held;
    m.container = "测试桶";
    m.issue = 1;
    m.deposit_price = 1000;
    services::bucket_move(s, m);
    s.commit();
  }
  auto a = create(order(held, {line(water, 2)}));
  ASSERT_EQ(a.status, 200) << a.text;
  // 10.00 held before plus 2 × 20.00, now covering 3 containers.
  EXPECT_EQ(account(held).deposit_held, 5000);
  {
    db::Session s = db::Session::writer();
    services::BucketMove m;
    m.customer_id = held;
    m.container = "测试桶";
    m.ret = 2;
    // This reference ties the collection to the order, so the void reverses it as well. The 2
    // collected take about 33.33 of the 50.00; undoing that first restores 50.00 on 3 containers,
    // and undoing the issue then removes 40.00 and 2 containers.
    m.ref_type = "outbound";
    m.ref_id = a.body["data"]["id"].get<long long>();
    services::bucket_move(s, m);
    s.commit();
  }
  server->post("/api/outbound/" + a.body["data"]["id"].dump() + "/void", json::object(), boss);
  EXPECT_EQ(account(held).owed_qty, 1);
  EXPECT_EQ(account(held).deposit_held, 1000);
}

// A batch void treats each id separately: those that fail are reported with their reason while the
// others still go through.
TEST_F(Outbound, BatchVoidAndRoles) {
  auto paid = create(order(shop, {line(bottles, 1)}, {{"paid_amount", 3000}}));
  auto plain = create(order(shop, {line(bottles, 1)}));
  ASSERT_EQ(paid.status, 200) << paid.text;
  const long long p = paid.body["data"]["id"].get<long long>(), q = plain.body["data"]["id"].get<long long>();

  auto empty = server->post("/api/outbound/void-batch", {{"ids", json::array()}}, boss);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body["detail"], "没有选中单据");
  // The limit counts ids as sent, so 201 copies of one order are too many. The refusal voids
  // nothing, as the same order is still voided successfully below.
  auto many = server->post("/api/outbound/void-batch", {{"ids", std::vector<long long>(201, q)}}, boss);
  EXPECT_EQ(many.status, 400);
  EXPECT_EQ(many.body["detail"], "一次最多红冲 200 张");

  // The repeated id is not merged: its first occurrence voids the order and its second fails as
  // already voided. Only the first order had money taken, hence 30.00.
  auto r = server->post("/api/outbound/void-batch", {{"ids", json::array({p, q, q, 999999})}}, boss);
  EXPECT_EQ(r.body["message"], "已红冲 2 张，关联收款 ￥30.00 已同步冲回；2 张没成（#" + std::to_string(q) +
                                   "：该单据已红冲；#999999：单据不存在）");
  EXPECT_EQ(r.body["data"]["done"], 2);
  EXPECT_EQ(r.body["data"]["failed"], 2);

  // A low-weight account delivers its own orders whatever driver is typed, and may not void.
  auto made = server->post("/api/auth/users", {{"username", "xiaowang"}, {"password", "送货员密码1"},
                                               {"display_name", "小王"}, {"weight", "low"}}, boss);
  ASSERT_EQ(made.status, 200) << made.text;
  const std::string low = server->login("xiaowang", "送货员密码1");
  // Sent with the low account's token; the typed driver is replaced by that account's display
  // name.
  auto own = create(order(shop, {line(bottles, 1)}, {{"driver", "别人"}}), low);
  ASSERT_EQ(own.status, 200) << own.text;
  EXPECT_EQ(server->get("/api/outbound/" + own.body["data"]["id"].dump(), boss).body["data"]["driver"], "小王");
  auto refused = server->post("/api/outbound/void-batch", {{"ids", json::array({own.body["data"]["id"]})}}, low);
  // The refused void leaves this order live, and the next test counts its one case.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "仅老板/高权重可红冲");
}

// Batch numbers kept only with the mode on; batches still in stock taken first in, first out.
TEST_F(Outbound, BatchModeAndBatchesInStock) {
  EXPECT_EQ(server->get("/api/outbound/batch-config", boss).body["data"]["on"], false);
  auto on = server->post("/api/outbound/batch-toggle", json::object(), boss);
  EXPECT_EQ(on.body["message"], "批号系统已打开");
  EXPECT_EQ(on.body["data"]["on"], true);
  // Production is dated before both live sales of bottles, so the two batches are there to be
  // drawn on.
  const auto made = [&](const char* batch, int qty) {
    auto a = server->post("/api/production", {{"product_id", bottles}, {"qty", qty}, {"batch_no", batch},
                                              {"day", "2026-10-01"}}, boss);
    EXPECT_EQ(a.status, 200) << a.text;
  };
  made("B1", 10);
  made("B2", 10);
  // The line names B1 but asks for 12, more than the 10 made. The name is kept on the line as
  // typed, while the remaining stock is worked out first in, first out.
  auto sold = create(order(shop, {line(bottles, 12, {{"batch_no", "B1"}})}, {{"day", "2026-10-02"}}));
  ASSERT_EQ(sold.status, 200) << sold.text;
  auto d = server->get("/api/outbound/" + sold.body["data"]["id"].dump(), boss).body["data"];
  EXPECT_EQ(d["items"][0]["batch_no"], "B1");
  // 20 made, less 12 sold here and 1 still live from before, leaves 7. The opening stock of 50
  // belongs to no batch and absorbs none of this, voided sales do not count, and the used-up B1 is
  // left out of the answer.
  auto batches = server->get("/api/outbound/batches?product_id=" + std::to_string(bottles), boss).body["data"];
  // B1 went with this order, 2 of B2 too; the one live case sold on 2026-11-01 by the batch-void test comes after.
  EXPECT_EQ(batches, json::parse(R"([{"batch_no":"B2","remaining":7}])")) << batches.dump();
  // Switches the mode back, since the setting lives in the server the whole suite shares.
  auto off = server->post("/api/outbound/batch-toggle", json::object(), boss);
  EXPECT_EQ(off.body["message"], "批号系统已关闭");
  server->post("/api/outbound/" + sold.body["data"]["id"].dump() + "/void", json::object(), boss);
}
