// The finished-goods ledger: stock exists only as stock_ledger lines, each carrying the balance after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/schema.h"

namespace pellory::services {

db::Table stock_ledger_table();

struct StockLine {
  long long id = 0;
  std::string day;
  long long product_id = 0;
  std::string direction;
  long long qty = 0;
  long long balance_after = 0;
};

// What an inbound line also records: the purchase price and the maker's batch number.
struct Purchase {
  std::optional<long long> price;
  std::optional<std::string> batch_no;
};

// The product's current stock: balance_after of its newest line (0 without lines).
long long stock_balance(db::Session& s, long long product_id);

// Books a signed movement (positive in, negative out) and returns the balance after it. Zero writes nothing.
// Never refuses: a negative balance is booked as it is. `collect` receives the written line.
long long move_stock(db::Session& s, long long product_id, long long qty, const std::optional<std::string>& ref_type,
                     std::optional<long long> ref_id = std::nullopt, std::optional<std::string> day = std::nullopt,
                     std::optional<std::string> remark = std::nullopt, std::vector<StockLine>* collect = nullptr,
                     const Purchase& purchase = {});

// Replays the product's lines in id order from 0, rewriting balance_after; returns the final balance.
long long recalc_stock(db::Session& s, long long product_id);

}  // namespace pellory::services
