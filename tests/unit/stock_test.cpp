// The finished-goods ledger on a fresh database: the balance chain and its rebuild.
#include <gtest/gtest.h>

#include "core/services/stock.h"
#include "db_fixture.h"

using namespace pellory;

// A balance chain left wrong by a deleted line in the middle and by values broken by hand is rebuilt from the
// quantities, line by line, for the one product only; void lines still count.
TEST(Stock, RecalcRebuildsACorruptedChain) {
  pellory::testing::fresh_db("stock");
  db::Session s = db::Session::writer();
  s.exec("CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT)");
  s.exec("INSERT INTO product (id, name) VALUES (1, '桶装水'), (2, '瓶装水')");
  auto t = services::stock_ledger_table();
  s.exec(t.create);
  for (long long q : {10, -3, 5}) services::move_stock(s, 1, q, "inbound");
  services::move_stock(s, 2, 7, "inbound");
  services::move_stock(s, 1, -20, "outbound");  // below zero is booked as it is
  s.exec("UPDATE stock_ledger SET void = 1 WHERE id = 2");
  s.exec("DELETE FROM stock_ledger WHERE id = 3");
  s.exec("UPDATE stock_ledger SET balance_after = 999 WHERE id = 1");
  s.exec("UPDATE stock_ledger SET balance_after = NULL WHERE id = 5");
  s.exec("UPDATE stock_ledger SET balance_after = -1 WHERE id = 4");

  EXPECT_EQ(services::recalc_stock(s, 1), -13);
  auto q = s.prepare("SELECT id, balance_after FROM stock_ledger ORDER BY id");
  std::vector<std::pair<long long, long long>> chain;
  while (q.executeStep()) chain.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
  const std::vector<std::pair<long long, long long>> want = {{1, 10}, {2, 7}, {4, -1}, {5, -13}};
  EXPECT_EQ(chain, want) << "product 2's line (id 4) is left as it was";
  EXPECT_EQ(services::stock_balance(s, 1), -13);
  EXPECT_EQ(services::recalc_stock(s, 3), 0) << "a product without lines";
}
