// The information archive: categories, items and their expiry reminders.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::infos {

std::vector<db::Table> tables();
void routes(http::Router& r);

}  // namespace pellory::modules::infos
