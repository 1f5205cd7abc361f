// What documents need to know of a product: its name, unit and whether it is active.
#pragma once

#include <optional>
#include <string>

#include "core/db/db.h"

namespace pellory::services {

struct ProductInfo {
  std::string name, unit;
  bool active = true;
};

inline std::optional<ProductInfo> product_info(db::Session& s, long long id) {
  auto q = s.prepare("SELECT name, coalesce(unit, ''), coalesce(active, 1) FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  return ProductInfo{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0};
}

}  // namespace pellory::services
