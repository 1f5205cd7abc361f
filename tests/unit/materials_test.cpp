// Material services on a fresh database: consumption by rules, its reversal, prices, and the consumption texts.
#include <gtest/gtest.h>

#include "core/services/materials.h"
#include "db_fixture.h"
#include "modules/master/master.h"
#include "modules/material/material.h"

using namespace pellory;
using services::ConsumedItem;

namespace {

// The starter catalogue and materials (瓶盖 is material 2, 纸箱 5, 热缩膜 6, 15L 一次性桶 7), no rules yet.
class MaterialServices : public ::testing::Test {
 protected:
  // Builds the tables and the indexes of the material module, then seeds products and materials.
  // The commit is needed because each test opens a session of its own, and uncommitted work ends
  // with its session.
  void SetUp() override {
    pellory::testing::fresh_db("materials");
    db::Session s = db::Session::writer();
    for (const auto& t : modules::master::tables()) s.exec(t.create);
    for (const auto& t : modules::material::tables()) {
      s.exec(t.create);
      for (const auto& ix : t.indexes) s.exec(ix);
    }
    modules::master::seed_products(s);
    modules::master::seed_materials(s);
    s.commit();
  }

  // Adds an active rule for the production trigger. The column name is quoted because TRIGGER is
  // an SQL keyword.
  static void rule(db::Session& s, long long product, long long material, double per_qty) {
    auto q = s.prepare("INSERT INTO material_rule (product_id, material_id, per_qty, \"trigger\", active) "
                       "VALUES (?, ?, ?, 'production', 1)");
    // The cast picks one bind overload; where int64_t is long, a bare long long would fit several
    // equally well.
    q.bind(1, static_cast<int64_t>(product));
    q.bind(2, static_cast<int64_t>(material));
    q.bind(3, per_qty);
    q.exec();
  }
  // Expects a query that gives at least one row, as count(*) does even over an empty table.
  static long long count(db::Session& s, const std::string& sql) {
    auto q = s.prepare(sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
};

}  // namespace

TEST_F(MaterialServices, ConsumeAndGiveBack) {
  db::Session s = db::Session::writer();
  rule(s, 1, 2, 1);       // caps
  rule(s, 1, 6, 0.04);    // film
  rule(s, 1, 5, 1e-7);    // rounds to nothing for 500 units
  rule(s, 1, 7, 1);       // disabled below: skipped
  s.exec("UPDATE material SET active = 0 WHERE id = 7");
  // The receipts give both stock and price: 1000 caps at 2, and 10 rolls of film at 300.
  services::material_move(s, 2, 1000, "in", {.unit_price = 2});
  services::material_move(s, 6, 10, "in", {.unit_price = 300});

  // A missing quantity and a quantity of 0 both consume nothing.
  EXPECT_TRUE(services::consume_by_rules(s, 1, std::nullopt, "production").empty());
  EXPECT_TRUE(services::consume_by_rules(s, 1, 0, "production").empty());

  // For 500 units the rules ask for 500 caps, 500 × 0.04 = 20 rolls and 500 × 0.0000001 = 0.00005
  // cartons. The last rounds to 0 at 3 decimals and material 7 is inactive, so two items remain.
  auto items = services::consume_by_rules(
      s, 1, 500, "production", {.day = "2026-03-01", .batch_no = "B1", .ref_type = "production", .ref_id = 7});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "瓶盖");
  EXPECT_DOUBLE_EQ(items[0].qty, 500);
  EXPECT_DOUBLE_EQ(items[0].balance, 500);
  EXPECT_FALSE(items[0].is_short);
  EXPECT_EQ(items[1].name, "热缩膜");
  EXPECT_DOUBLE_EQ(items[1].qty, 20);
  // Stock may go below zero: 10 − 20 = −10 is booked and flagged as short, not refused.
  EXPECT_DOUBLE_EQ(items[1].balance, -10);
  EXPECT_TRUE(items[1].is_short);
  EXPECT_EQ(items[1].price, 300);
  // The hint lists each material used, then names the short ones with their balance in brackets.
  EXPECT_EQ(services::mat_hint(items), "；自动领用 瓶盖 500个、热缩膜 20卷（热缩膜 现存 -10卷，请补进料）");
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_txn WHERE direction = 'out' AND purpose = '生产领用' AND "
                     "ref_type = 'production' AND ref_id = 7 AND batch_no = 'B1' AND day = '2026-03-01'"),
            2);

  // Void or not, every consumed line of the document is given back once, at its own price.
  s.exec("UPDATE material_txn SET void = 1 WHERE ref_type = 'production'");
  EXPECT_EQ(services::reverse_material_ref(s, "production", 7, "2026-03-02", "撤销生产 B1"), 2);
  // 1000 − 500 + 500. The voided outgoing line still counts in the balance; if it were skipped,
  // the returned 500 would lift the stock to 1500.
  EXPECT_DOUBLE_EQ(services::material_balance(s, 2), 1000);
  EXPECT_DOUBLE_EQ(services::material_balance(s, 6), 10);
  // Only the film was priced at 300, so one line matches. It keeps the batch and document id but
  // carries the type "void", which tells it from the original consumption.
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_txn WHERE direction = 'in' AND purpose = '红冲' AND "
                     "ref_type = 'void' AND ref_id = 7 AND unit_price = 300 AND batch_no = 'B1'"),
            1);
  // Two receipts, two consumed lines and two returned lines.
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_txn"), 6);
}

TEST_F(MaterialServices, PriceIsTheNewestPricedReceipt) {
  db::Session s = db::Session::writer();
  // The material's own price answers as long as no priced receipt exists.
  s.exec("UPDATE material SET unit_price = 55 WHERE id = 2");
  EXPECT_EQ(services::material_price(s, 2), 55);
  services::material_move(s, 2, 3, "in", {.unit_price = 120});
  // Neither a later receipt at price 0 nor an outgoing line at 999 replaces the 120 of the first
  // receipt.
  services::material_move(s, 2, 3, "in", {.unit_price = 0});
  services::material_move(s, 2, 1, "out", {.unit_price = 999});
  EXPECT_EQ(services::material_price(s, 2), 120);

  // A zero movement writes nothing; quantities are kept to 3 decimals.
  EXPECT_DOUBLE_EQ(services::material_move(s, 2, 0, "in"), 5);
  // The call returns the new balance. After 3 + 3 − 1 = 5, the quantity 0.12345 is kept as 0.123,
  // which gives 5.123.
  EXPECT_DOUBLE_EQ(services::material_move(s, 2, 0.12345, "in"), 5.123);
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_txn"), 4);
}

TEST_F(MaterialServices, MergeAndTexts) {
  // Two batches that used the same caps, with the balance after each: 700, then 700 − 200.5 =
  // 499.5.
  std::vector<ConsumedItem> two_batches = {
      {2, "瓶盖", "个", 300, 700, false, 2},
      {6, "热缩膜", "卷", 0.04, -1.5, true, 300},
      {2, "瓶盖", "个", 200.5, 499.5, false, 2},
  };
  auto merged = services::merge_consumed(two_batches);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].material_id, 2);
  // Quantities add up, 300 + 200.5, while the balance is the later one, since it already includes
  // both steps.
  EXPECT_DOUBLE_EQ(merged[0].qty, 500.5);
  EXPECT_DOUBLE_EQ(merged[0].balance, 499.5);
  EXPECT_EQ(services::mat_text(merged), "瓶盖 500.5个、热缩膜 0.04卷");
  // The hint gets the unmerged list and still names the caps once, so it merges by itself. The
  // second argument replaces the default lead word.
  EXPECT_EQ(services::mat_hint(two_batches, "扣料"), "；扣料 瓶盖 500.5个、热缩膜 0.04卷（热缩膜 现存 -1.5卷，请补进料）");
  EXPECT_EQ(services::mat_hint({}), "");
}

TEST_F(MaterialServices, SeedRulesNeedBothCodes) {
  db::Session s = db::Session::writer();
  // With one material gone, the rule that names it is left out and the remaining seven are still
  // written.
  s.exec("DELETE FROM material WHERE code = 'M0007'");
  modules::material::seed_rules(s);
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_rule"), 7);
  // The row is found through product and material codes, so the check does not depend on the ids
  // the seeding gave out.
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_rule r JOIN product p ON p.id = r.product_id "
                     "JOIN material m ON m.id = r.material_id WHERE p.code = 'P0006' AND m.code = 'M0006' "
                     "AND r.per_qty = 0.04 AND r.\"trigger\" = 'production' AND r.active = 1"),
            1);
  // Leaves a single rule, so that a second seeding which ignored existing rows would show as a
  // higher count.
  s.exec("DELETE FROM material_rule WHERE id > 1");
  modules::material::seed_rules(s);  // some rule exists: nothing is added
  EXPECT_EQ(count(s, "SELECT count(*) FROM material_rule"), 1);
}
