// Master records: products, customers, their departments and special prices, and the material table, with their
// seed rows and the endpoints under /api/products and /api/customers.
#pragma once

#include <vector>

#include "core/db/schema.h"
#include "core/http/router.h"

namespace pellory::modules::master {

std::vector<db::Table> tables();
// The starter catalogue, when there is no product at all.
void seed_products(db::Session& s);
// The starter materials, when there is no material at all.
void seed_materials(db::Session& s);
// The two demonstration customers, when KF_SEED_DEMO is "1" and there is no customer at all.
void seed_demo_customers(db::Session& s);
void routes(http::Router& r);

}  // namespace pellory::modules::master
