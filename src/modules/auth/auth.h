// Accounts: the seed accounts, login and account management under /api/auth (the users table is security's).
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::auth {

void seed(db::Session& s);
void routes(http::Router& r);

}  // namespace pellory::modules::auth
