#include "modules/reports/reports.h"

namespace pellory::modules::reports {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::reports
