/*
 * Checks the price and deposit that apply to a customer and product. Each of the two values is
 * looked up separately: the customer's special value if it is set, else the product's own, else 0.
 */
#include "core/services/pricing.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "db_fixture.h"
#include "modules/master/master.h"

using namespace pellory;

TEST(Pricing, SpecialValueWhenSetElseTheProducts) {
  pellory::testing::fresh_db("pricing");
  db::init(modules::master::tables(), {});
  db::Session s = db::Session::writer();
  s.exec(
      "INSERT INTO product (id, name, standard_price, default_deposit) VALUES (1, '桶', 400, 2000), "
      "(2, '旧桶', NULL, NULL)");
  s.exec("INSERT INTO customer (id, name) VALUES (1, '甲'), (2, '乙'), (3, '丙'), (4, '丁'), (5, '戊')");
  s.exec(
      "INSERT INTO customer_price (customer_id, product_id, price, deposit) VALUES "
      "(2, 1, 350, NULL), (3, 1, NULL, 0), (4, 1, 0, 1500), (5, 1, NULL, NULL), (2, 2, NULL, 100)");

  struct Case {
    long long customer, product;
    int64_t price, deposit;
  };
  // Customer 4 shows the same for prices: a special price of 0 wins over the product's 400.
  const Case cases[] = {
      {1, 1, 400, 2000},                     // no special record
      {0, 1, 400, 2000},                     // no customer
      {2, 1, 350, 2000},                     // special price, product's deposit
      {3, 1, 400, 0},                        // a zero deposit is a value, not a gap
      {4, 1, 0, 1500},   {5, 1, 400, 2000},  // a record holding no value
      {2, 2, 0, 100},                        // the product's own values missing count as 0
  };
  for (const auto& c : cases) {
    auto e = services::effective_price(s, c.customer, c.product);
    // ASSERT stops here on an empty result, because the next lines dereference it.
    ASSERT_TRUE(e) << c.customer << "/" << c.product;
    EXPECT_EQ(e->price, c.price) << c.customer << "/" << c.product;
    EXPECT_EQ(e->deposit, c.deposit) << c.customer << "/" << c.product;
  }
  // An unknown product gives no result at all, not a price of 0.
  EXPECT_FALSE(services::effective_price(s, 1, 99));
}
