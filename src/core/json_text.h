// JSON texts the system stores or signs: ", " between elements, ": " after names.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellory::json_text {

// Non-ASCII as \uXXXX.
std::string ascii(const nlohmann::ordered_json& value);
// Non-ASCII text kept as it is (UTF-8).
std::string verbatim(const nlohmann::ordered_json& value);

}  // namespace pellory::json_text
