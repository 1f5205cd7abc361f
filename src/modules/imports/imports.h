// Dictionaries for the boss, and bringing customers and products in from spreadsheets (templates and import).
#pragma once

#include "core/http/router.h"

namespace pellory::modules::imports {

void routes(http::Router& r);

}  // namespace pellory::modules::imports
