#include "modules/labor/labor.h"

namespace pellory::modules::labor {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::labor
