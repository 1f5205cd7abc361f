// Settings, dictionaries and the audit log: their tables and seeds, and the endpoints under /api/system.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::system {

std::vector<db::Table> tables();
void seed_dictionaries(db::Session& s);
void seed_settings(db::Session& s);
void routes(http::Router& r);

}  // namespace pellory::modules::system
