// Container returns outside a sale, their list and voids, the bucket reconciliation, and the delivery receipt.
#pragma once

#include "core/http/router.h"

namespace pellory::modules::returns {

void routes(http::Router& r);

}  // namespace pellory::modules::returns
