// Materials: the material list, hand-entered receipts and issues, stocktaking, consumption rules and line voids,
// under /api/materials.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::material {

std::vector<db::Table> tables();
// The starter consumption rules, when there is no rule at all; each only when both its codes exist.
void seed_rules(db::Session& s);
void routes(http::Router& r);

}  // namespace pellory::modules::material
