// Workers and the time clock, work logs, the daily board and the monthly wage summary.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::labor {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::labor
