#include "modules/dashboard/dashboard.h"

namespace pellory::modules::dashboard {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::dashboard
