// Refusals carried up to the answer: a status and the user's text, thrown by endpoints and services alike.
#pragma once

#include <stdexcept>
#include <string>

namespace pellory {

struct Refusal : std::runtime_error {
  Refusal(int status, std::string detail) : std::runtime_error(detail), status(status), detail(std::move(detail)) {}
  int status;
  std::string detail;
};

}  // namespace pellory
