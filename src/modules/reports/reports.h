// Reports: the monthly report and the customer and department statements.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::reports {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::reports
