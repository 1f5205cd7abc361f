/*
 * Defines the SQLite tables for outbound orders and binds the URLs under /api/outbound to their
 * handlers. A header row in outbound_order owns its outbound_item rows through order_id, and the
 * header table is listed first because the lines refer to it. Voiding keeps both rows and only
 * sets the header's status to VOID, so queries over orders have to filter on status themselves.
 * The handlers live beside this code and are reached through the internal header.
 */
#include "modules/outbound/outbound.h"

#include "core/services/numbering.h"
#include "modules/outbound/internal.h"

namespace pellory::modules::outbound {

// The statements use IF NOT EXISTS, so on a database that already has a table they leave it as it
// is: editing a column in the CREATE text does not alter an existing table. A header starts with
// delivery 2, status DONE and no signature time, the values the pending filter in list_orders
// relies on.
std::vector<db::Table> tables() {
  return {{"outbound_order",
           "CREATE TABLE IF NOT EXISTS outbound_order ("
           "id INTEGER NOT NULL PRIMARY KEY, "
           "order_no VARCHAR(40) NOT NULL, "
           "day VARCHAR(10) NOT NULL, "
           "customer_id INTEGER NOT NULL REFERENCES customer (id), "
           "dept_id INTEGER NOT NULL DEFAULT 0, "
           "region VARCHAR(30), "
           "driver VARCHAR(40), "
           "delivery INTEGER NOT NULL DEFAULT 2, "
           "signed_at DATETIME, "
           "signed_by VARCHAR(50), "
           "sign_name VARCHAR(40), "
           "status VARCHAR(20) DEFAULT 'DONE', "
           "goods_amount INTEGER DEFAULT 0, "
           "deposit_amount INTEGER DEFAULT 0, "
           "receivable INTEGER DEFAULT 0, "
           "remark VARCHAR(200), "
           "created_by VARCHAR(50), "
           "created_at DATETIME)",
           {"CREATE UNIQUE INDEX IF NOT EXISTS ix_outbound_order_order_no ON outbound_order (order_no)",
            "CREATE INDEX IF NOT EXISTS ix_outbound_order_day ON outbound_order (day)",
            "CREATE INDEX IF NOT EXISTS ix_outbound_order_customer_id ON outbound_order (customer_id)",
            "CREATE INDEX IF NOT EXISTS ix_outbound_order_delivery ON outbound_order (delivery)",
            "CREATE INDEX IF NOT EXISTS ix_outbound_order_status ON outbound_order (status)",
            // The receivable replay reads each customer's orders by day and id.
            "CREATE INDEX IF NOT EXISTS ix_outbound_order_customer_day ON outbound_order (customer_id, day)",
            services::number_index("outbound_order", "order_no")},
           {"dept_id", "delivery", "signed_at", "signed_by", "sign_name"}},
          {"outbound_item",
           "CREATE TABLE IF NOT EXISTS outbound_item ("
           "id INTEGER NOT NULL PRIMARY KEY, "
           "order_id INTEGER NOT NULL REFERENCES outbound_order (id), "
           "product_id INTEGER NOT NULL REFERENCES product (id), "
           "dept_id INTEGER NOT NULL DEFAULT 0, "
           "batch_no VARCHAR(40), "
           "qty INTEGER NOT NULL DEFAULT 0, "
           "price INTEGER DEFAULT 0, "
           "amount INTEGER DEFAULT 0, "
           "returned_qty INTEGER DEFAULT 0, "
           "damaged_return INTEGER DEFAULT 0, "
           "damaged_out INTEGER DEFAULT 0, "
           "deposit_price INTEGER DEFAULT 0, "
           "deposit_amount INTEGER DEFAULT 0, "
           "owed_qty INTEGER DEFAULT 0)",
           {"CREATE INDEX IF NOT EXISTS ix_outbound_item_order_id ON outbound_item (order_id)",
            "CREATE INDEX IF NOT EXISTS ix_outbound_item_product_id ON outbound_item (product_id)"},
           {"damaged_return", "damaged_out", "dept_id"}}};
}

// The names in braces are what the handlers pass to path_int: detail reads "order_id" and void_one
// reads "oid", so renaming one side alone breaks the lookup. The GET paths batch-config and
// batches have the same shape as {order_id} and are registered ahead of it.
void routes(http::Router& r) {
  r.post("/api/outbound", create);
  r.get("/api/outbound", list_orders);
  r.get("/api/outbound/batch-config", batch_config);
  r.post("/api/outbound/batch-toggle", batch_toggle);
  r.get("/api/outbound/batches", batches_in_stock);
  r.post("/api/outbound/void-batch", void_batch);
  r.get("/api/outbound/{order_id}", detail);
  r.post("/api/outbound/{oid}/void", void_one);
}

}  // namespace pellory::modules::outbound
