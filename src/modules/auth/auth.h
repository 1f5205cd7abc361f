// Accounts: the users table, its seed accounts, login and account management under /api/auth.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::auth {

std::vector<db::Table> tables();
void seed(db::Session& s);
void routes(http::Router& r);

}  // namespace pellory::modules::auth
