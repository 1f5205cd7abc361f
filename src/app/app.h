// The application: prepares the database, then puts the module routers, static mounts and fixed routes together.
#pragma once

#include "core/config.h"
#include "core/http/router.h"
#include "core/receivable_cache.h"

#include <memory>

namespace pellory {

class App {
 public:
  // Runs the assembly in order; a failure of the database bootstrap throws and stops the start.
  explicit App(const config::Config& cfg);
  const http::Router& router() const { return router_; }

 private:
  http::Router router_;
  std::unique_ptr<receivable::CacheRefresher> refresher_;
};

}  // namespace pellory
