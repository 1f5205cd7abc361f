// The module list of the system, in order: their routers, their tables and the seeding steps.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::app {

// Registers every module's routes, in the order requests are matched.
void register_routes(http::Router& r);
// Every module's tables.
std::vector<db::Table> all_tables();
// The seeding steps, in the order they run.
std::vector<db::SeedStep> seed_steps();
// What upgrading a file of an earlier version needs from the services.
db::UpgradeHooks upgrade_hooks();

}  // namespace pellory::app
