/*
 * Defines how demand orders are stored and which HTTP paths act on them. An order is one row: its
 * lines sit as text in `items`, and shipping or rejecting updates the same row instead of moving
 * it elsewhere. The handlers bound here live in orders.cpp and tokens.cpp and meet only through
 * the database.
 */
#include "modules/demand/demand.h"

#include "modules/demand/internal.h"

namespace pellory::modules::demand {

std::vector<db::Table> tables() {
  // IF NOT EXISTS makes these statements harmless on a database that already has the table, but it
  // also means a column edited here does not reach such a table through them. `status` may be
  // null, so code reading it has to allow for that.
  return {{"demand_order",
           "CREATE TABLE IF NOT EXISTS demand_order ("
           "id INTEGER NOT NULL PRIMARY KEY, "
           "order_no VARCHAR(40) NOT NULL, "
           "day VARCHAR(10) NOT NULL, "
           "customer_id INTEGER NOT NULL REFERENCES customer (id), "
           "status VARCHAR(20) DEFAULT 'PENDING', "
           "items TEXT NOT NULL, "
           "goods_amount INTEGER DEFAULT 0, "
           "remark VARCHAR(200), "
           "source VARCHAR(20) DEFAULT 'link', "
           "created_at DATETIME, "
           "confirmed_order_id INTEGER, "
           "confirmed_at DATETIME, "
           "confirmed_by VARCHAR(40), "
           "received_at DATETIME, "
           "reject_reason VARCHAR(200), "
           "over_limit INTEGER DEFAULT 0)",
           {"CREATE UNIQUE INDEX IF NOT EXISTS ix_demand_order_order_no ON demand_order (order_no)",
            "CREATE INDEX IF NOT EXISTS ix_demand_order_day ON demand_order (day)",
            "CREATE INDEX IF NOT EXISTS ix_demand_order_customer_id ON demand_order (customer_id)",
            "CREATE INDEX IF NOT EXISTS ix_demand_order_status ON demand_order (status)",
            // The daily limit counts one customer's orders of one day.
            "CREATE INDEX IF NOT EXISTS ix_demand_order_customer_day ON demand_order (customer_id, day)"},
           {"received_at", "over_limit"}}};
}

void routes(http::Router& r) {
  r.get("/api/orders", list_orders);
  // Show, issue and revoke share one path and differ by verb; the handlers read `cid` by this
  // exact name.
  r.get("/api/orders/link-token/{cid}", token_show);
  r.post("/api/orders/link-token/{cid}", token_issue);
  r.del("/api/orders/link-token/{cid}", token_revoke);
  r.post("/api/orders/{oid}/ship", ship);
  r.post("/api/orders/{oid}/reject", reject);
  // The ordering link for a phone on the shop's network: the address the staff's browser sees is often 127.0.0.1.
  r.get("/api/system/address", lan_address);
}

}  // namespace pellory::modules::demand
