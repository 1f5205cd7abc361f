// The application: prepares the database, then puts the module routers, static mounts and fixed routes together.
#pragma once

#include "core/config.h"
#include "core/http/router.h"
#include "core/receivable_cache.h"

#include <memory>
#include <stdexcept>

namespace pellory {

// A start that cannot go on; its text is the sentence for the user as it stands.
struct StartFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class App {
 public:
  // Runs the assembly in order; any failure throws and stops the start (StartFailure when it has its own sentence).
  explicit App(const config::Config& cfg);
  const http::Router& router() const { return router_; }

 private:
  http::Router router_;
  std::unique_ptr<receivable::CacheRefresher> refresher_;
};

}  // namespace pellory
