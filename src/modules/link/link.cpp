#include "modules/link/link.h"

namespace pellory::modules::link {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::link
