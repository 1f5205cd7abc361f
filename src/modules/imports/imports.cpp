#include "modules/imports/imports.h"

namespace pellory::modules::imports {

void routes(http::Router&) {}

}  // namespace pellory::modules::imports
