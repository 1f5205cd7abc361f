// Money records: payments and their manual allocations, the water ticket ledger, settlements and the opening debts.
#pragma once

#include <vector>

#include "core/db/schema.h"

namespace pellory::modules::money {

std::vector<db::Table> tables();

}  // namespace pellory::modules::money
