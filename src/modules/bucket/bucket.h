// Container accounts and deposit refunds under /api/buckets.
#pragma once

#include "core/http/router.h"

namespace pellory::modules::bucket {

void routes(http::Router& r);

}  // namespace pellory::modules::bucket
