#include "modules/infos/infos.h"

namespace pellory::modules::infos {

std::vector<db::Table> tables() { return {}; }

void routes(http::Router&) {}

}  // namespace pellory::modules::infos
