#include "modules/cloud/cloud.h"

namespace pellory::modules::cloud {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::cloud
