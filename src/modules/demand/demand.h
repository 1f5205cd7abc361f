// Demand orders from customers (link page and order station): the ordering rules, the staff list, ship and reject, and link tokens.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::demand {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::demand
