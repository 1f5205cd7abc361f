// The encrypted cloud backup: key handling, settings, upload, listing, download and staging a restore.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::cloud {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::cloud
