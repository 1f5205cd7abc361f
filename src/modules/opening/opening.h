// The opening balances: stock, customers' debts and containers on the first day, adjustments and the reset.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::opening {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::opening
