#include "modules/opening/opening.h"

namespace pellory::modules::opening {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::opening
