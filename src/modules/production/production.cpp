/*
 * Defines the production_batch table with its indexes and maps the production and loss URLs to
 * their handlers. The table is returned as data and nothing is executed here; the caller gathers
 * it with the other modules' tables.
 */
#include "modules/production/production.h"

#include "modules/production/internal.h"

namespace pellory::modules::production {

std::vector<db::Table> tables() {
  // Every statement carries IF NOT EXISTS, so an existing table or index is left as it is. A
  // column added to this text therefore does not reach a database that already has the table.
  return {{"production_batch",
           "CREATE TABLE IF NOT EXISTS production_batch ("
           "id INTEGER NOT NULL PRIMARY KEY, "
           "batch_no VARCHAR(40) NOT NULL, "
           "product_id INTEGER NOT NULL REFERENCES product (id), "
           "day VARCHAR(10) NOT NULL, "
           "qty INTEGER NOT NULL DEFAULT 0, "
           "damaged_qty INTEGER NOT NULL DEFAULT 0, "
           "shift VARCHAR(20), "
           "operator VARCHAR(40), "
           "remark VARCHAR(200), "
           "void INTEGER DEFAULT 0, "
           "void_at DATETIME, "
           "void_by VARCHAR(40), "
           "created_at DATETIME)",
           {"CREATE INDEX IF NOT EXISTS ix_production_batch_batch_no ON production_batch (batch_no)",
            "CREATE INDEX IF NOT EXISTS ix_production_batch_product_id ON production_batch (product_id)",
            "CREATE INDEX IF NOT EXISTS ix_production_batch_day ON production_batch (day)"},
           {"void", "void_at", "void_by"}}};
}

void routes(http::Router& r) {
  r.get("/api/production", list_rows);
  r.post("/api/production", create_row);
  r.post("/api/production/bulk", create_bulk);
  r.post("/api/production/void-batch", void_batch);
  r.post("/api/production/{bid}/void", void_one);
  r.get("/api/losses", list_losses);
  r.post("/api/losses", create_loss);
  r.post("/api/losses/{lid}/void", void_loss);
}

}  // namespace pellory::modules::production
