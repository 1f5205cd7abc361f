// The price and deposit a customer pays for a product: the customer's special value where one is set, else the
// product's own. Sales documents and the ordering channels all ask here.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/db.h"

namespace pellory::services {

struct Effective {
  int64_t price = 0;    // cents per unit
  int64_t deposit = 0;  // cents per container
};

// nullopt when the product does not exist. A customer without special values (or id 0) gets the product's.
std::optional<Effective> effective_price(db::Session& s, long long customer_id, long long product_id);

}  // namespace pellory::services
