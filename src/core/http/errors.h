// Refusals carried up to the dispatcher: an HTTP error with the user's text, or a list of validation problems.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"

namespace pellory::http {

using HttpError = Refusal;

// One validation problem: where (e.g. {"body", "items", "0", "qty"}) and what.
struct Problem {
  std::vector<std::string> loc;
  std::string msg;
};

struct ValidationError : std::runtime_error {
  explicit ValidationError(std::vector<Problem> problems)
      : std::runtime_error("validation failed"), problems(std::move(problems)) {}
  ValidationError(std::vector<std::string> loc, std::string msg)
      : ValidationError(std::vector<Problem>{Problem{std::move(loc), std::move(msg)}}) {}
  std::vector<Problem> problems;
};

// The 422 `detail`: "location：message" for the first four problems, joined by "；".
std::string validation_detail(const std::vector<Problem>& problems);

// The 500 `detail` for an unexpected failure, chosen from the failure's text.
std::string unexpected_detail(const std::string& what);

}  // namespace pellory::http
