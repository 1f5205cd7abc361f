#include "modules/returns/returns.h"

namespace pellory::modules::returns {

void routes(http::Router&) {}

}  // namespace pellory::modules::returns
