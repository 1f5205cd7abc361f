/*
 * Joins the modules' routes, tables and seed steps into the application's full lists, so that
 * callers need not know the single modules.
 */
#include "modules/registry.h"

#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/stock.h"
#include "modules/auth/auth.h"
#include "modules/bucket/bucket.h"
#include "modules/master/master.h"
#include "modules/material/material.h"
#include "modules/production/production.h"
#include "modules/stock/stock.h"
#include "modules/system/system.h"

namespace pellory::modules {

void register_routes(http::Router& r) {
  auth::routes(r);
  master::routes(r);
  material::routes(r);
  production::routes(r);
  stock::routes(r);
  bucket::routes(r);
  system::routes(r);
}

std::vector<db::Table> all_tables() {
  std::vector<db::Table> all;
  // The stock ledger, loss and container tables come from the shared services instead of a module,
  // so they are added by hand here. A new module's tables must be added to this list to be
  // included.
  for (auto part : {auth::tables(), system::tables(), master::tables(), material::tables(), production::tables(),
                    std::vector{services::stock_ledger_table(), services::loss_table()}, services::container_tables()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Returns the functions uncalled, in the order given; products and materials stand before the
// material rules.
std::vector<db::SeedStep> seed_steps() {
  return {
      auth::seed,
      system::seed_dictionaries,
      system::seed_settings,
      master::seed_products,
      master::seed_materials,
      material::seed_rules,
      master::seed_demo_customers,
  };
}

}  // namespace pellory::modules
