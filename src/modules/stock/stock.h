// Finished-goods screens under /api/stock: current stock, the ledger, inbound, stocktaking and their voids.
#pragma once

#include "core/http/router.h"

namespace pellory::modules::stock {

void routes(http::Router& r);

}  // namespace pellory::modules::stock
