#include "modules/demand/demand.h"

namespace pellory::modules::demand {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::demand
