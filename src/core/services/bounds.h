// The check a service runs on values it derives from bounded inputs, supplied by the layer that calls it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pellory::services {

// Checks a value derived from bounded inputs (money, or a count) against its bound; `loc` names the input it comes
// from ({"body", "items", "2", "qty"}). The HTTP layer passes its own check, so the refusal is its 422.
using MoneyCheck = std::function<long long(long double value, std::vector<std::string> loc)>;

}  // namespace pellory::services
