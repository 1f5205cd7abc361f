// Money records: payments and their manual allocations, the water ticket ledger, settlements and the opening debts.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::money {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::money
