// The dashboard: the day's figures, shortages, who holds containers and the latest orders.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::dashboard {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::dashboard
