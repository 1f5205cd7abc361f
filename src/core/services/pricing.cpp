/*
 * Reads price and deposit in one query, each falling back on its own: a customer with a special
 * price but no special deposit still gets the product's default deposit.
 */
#include "core/services/pricing.h"

namespace pellory::services {

std::optional<Effective> effective_price(db::Session& s, long long customer_id, long long product_id) {
  // The customer is matched in the join condition, because in WHERE it would drop products without
  // a special row.
  auto q = s.prepare(
      "SELECT coalesce(cp.price, p.standard_price, 0), coalesce(cp.deposit, p.default_deposit, 0) "
      "FROM product p LEFT JOIN customer_price cp ON cp.product_id = p.id AND cp.customer_id = ? WHERE p.id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  q.bind(2, static_cast<int64_t>(product_id));
  if (!q.executeStep()) return std::nullopt;
  return Effective{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
}

}  // namespace pellory::services
