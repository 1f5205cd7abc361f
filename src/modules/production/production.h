// Production batches and the loss register under /api/production and /api/losses.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::production {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::production
