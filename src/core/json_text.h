// JSON texts the system stores or signs: ", " between elements, ": " after names, non-ASCII as \uXXXX.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellory::json_text {

std::string ascii(const nlohmann::ordered_json& value);

}  // namespace pellory::json_text
