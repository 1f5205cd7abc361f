// The name of a material, product or customer as it is stored: trimmed, and never blank.
#pragma once

#include <string>

namespace pellory::names {

// The trimmed name; 400 "名称不能为空" when nothing is left of it.
std::string checked(const std::string& given);

}  // namespace pellory::names
