// Outbound orders (sales): the order header and its lines, and their endpoints under /api/outbound.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::outbound {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::outbound
