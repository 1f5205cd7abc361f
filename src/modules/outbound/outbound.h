// Outbound orders (sales): the order header and its lines.
#pragma once

#include <vector>

#include "core/db/schema.h"

namespace pellory::modules::outbound {

std::vector<db::Table> tables();

}  // namespace pellory::modules::outbound
