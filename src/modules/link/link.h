// The link channel: customers and downstream shops order and read their account with a link token.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::link {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::link
