/*
 * Collects what the modules contribute into the lists that the application assembles at start.
 * Tables, seed steps and upgrade hooks go to the database layer first; the routes are registered
 * after that work has succeeded. Order matters for the routes and the seed steps, so a new module
 * has to be placed with care in each list it belongs to.
 */
#include "app/registry.h"

#include "core/config.h"
#include "core/receivable_cache.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/stock.h"
#include "modules/auth/auth.h"
#include "modules/bucket/bucket.h"
#include "modules/cloud/cloud.h"
#include "modules/dashboard/dashboard.h"
#include "modules/demand/demand.h"
#include "modules/imports/imports.h"
#include "modules/infos/infos.h"
#include "modules/labor/labor.h"
#include "modules/link/link.h"
#include "modules/master/master.h"
#include "modules/material/material.h"
#include "modules/opening/opening.h"
#include "modules/money/money.h"
#include "modules/outbound/outbound.h"
#include "modules/production/production.h"
#include "modules/reports/reports.h"
#include "modules/returns/returns.h"
#include "modules/stock/stock.h"
#include "modules/system/system.h"

namespace pellory::app {

// Matching follows the order of registration, so a module with a literal path has to come before
// one whose parameter pattern would also accept that path. Two such cases are marked below; keep
// them in place when adding or sorting modules.
void register_routes(http::Router& r) {
  modules::auth::routes(r);
  modules::imports::routes(r);  // before master: it adds literal paths under /api/customers and /api/products
  modules::master::routes(r);
  modules::material::routes(r);
  modules::production::routes(r);
  modules::returns::routes(r);  // before outbound: it adds literal paths under /api/outbound
  modules::outbound::routes(r);
  modules::money::routes(r);
  modules::demand::routes(r);
  modules::stock::routes(r);
  modules::bucket::routes(r);
  modules::system::routes(r);
  modules::cloud::routes(r);
  modules::labor::routes(r);
  modules::infos::routes(r);
  modules::opening::routes(r);
  modules::link::routes(r);
  modules::reports::routes(r);
  modules::dashboard::routes(r);
}

// The upgrade uses this one list twice: to decide whether the file needs work, and so whether it
// is copied first, and then to do the work. A table left out here takes part in neither.
std::vector<db::Table> all_tables() {
  std::vector<db::Table> all;
  // The parts must share one type to stand in the same braced list, so functions that return a
  // single table are wrapped in a vector, while those that return several are used directly.
  for (auto part : {std::vector{security::users_table()}, modules::system::tables(), modules::master::tables(),
                    modules::material::tables(), modules::production::tables(),
                    std::vector{services::stock_ledger_table(), services::loss_table()}, services::container_tables(),
                    modules::outbound::tables(), modules::money::tables(), receivable::cache_tables(),
                    modules::demand::tables(),
                    modules::cloud::tables(), modules::labor::tables(), modules::infos::tables(), modules::opening::tables(),
                    modules::link::tables(), modules::reports::tables(), modules::dashboard::tables()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Returns the functions without running them; db::init receives them during the upgrade. The
// receivable cache step stays last, after the step for demo customers, so it runs when those
// customers have already been handled.
std::vector<db::SeedStep> seed_steps() {
  return {
      modules::auth::seed,
      modules::system::seed_dictionaries,
      modules::system::seed_settings,
      modules::master::seed_products,
      modules::master::seed_materials,
      modules::material::seed_rules,
      modules::master::seed_demo_customers,
      receivable::seed_cache,
  };
}

// Hands the database layer two callbacks, so that it can use service and password code without
// depending on it. The first recalculates the containers of one customer, container and department
// through the given session.
db::UpgradeHooks upgrade_hooks() {
  return {[](db::Session& s, long long customer_id, const std::string& container, long long dept_id) {
            services::recalc_bucket(s, customer_id, container, dept_id);
          },
          [](const std::string& hash) {
            // Answers whether a stored hash belongs to one of the two initial passwords. The check
            // goes through verify_password for each candidate, and the second is tried only when
            // the first does not match.
            return security::verify_password(config::init_password(), hash) ||
                   security::verify_password(config::init_staff_password(), hash);
          }};
}

}  // namespace pellory::app
