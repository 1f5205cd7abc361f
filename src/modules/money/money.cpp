/*
 * Defines the tables for payments and their allocations, tickets, settlements and opening
 * balances, and connects the receivables, payments and tickets URLs to their handlers. A payment
 * is split over rows that point back to it: payment_alloc ties a part to an order, opening_alloc
 * ties a part to a customer with no order named. Opening debts hang on a batch in the same way.
 * The customer and outbound_order tables are referred to but not created here.
 */
#include "modules/money/money.h"

#include "core/services/numbering.h"
#include "modules/money/internal.h"

namespace pellory::modules::money {

// Every statement says IF NOT EXISTS, so editing a column or an index here has no effect on a
// database that already has one of that name; such a change needs its own step. Where an entry
// ends with a list of bare column names, they must match columns in its CREATE text.
std::vector<db::Table> tables() {
  // Parents are listed before the tables that refer to them: payment before both allocation
  // tables, opening_batch before opening_txn. A DEFAULT applies only when an INSERT leaves the
  // column out. An explicit null is refused by payment.amount, which is NOT NULL, but is stored in
  // payment_alloc.amount, so readers of such columns must expect null. SQLite does not enforce the
  // VARCHAR lengths either. ix_payment_voucher_no is a plain index and does not itself keep
  // voucher numbers unique.
  return {
      {"payment",
       "CREATE TABLE IF NOT EXISTS payment ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "day VARCHAR(10) NOT NULL, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "amount INTEGER NOT NULL DEFAULT 0, "
       "method VARCHAR(20) DEFAULT '现金', "
       "voucher_no VARCHAR(30), "
       "order_id INTEGER REFERENCES outbound_order (id), "
       "dept_id INTEGER NOT NULL DEFAULT 0, "
       "status VARCHAR(10) DEFAULT 'OK', "
       "operator VARCHAR(50), "
       "remark VARCHAR(200), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_payment_day ON payment (day)",
        "CREATE INDEX IF NOT EXISTS ix_payment_customer_id ON payment (customer_id)",
        "CREATE INDEX IF NOT EXISTS ix_payment_voucher_no ON payment (voucher_no)",
        "CREATE INDEX IF NOT EXISTS ix_payment_dept_id ON payment (dept_id)",
        "CREATE INDEX IF NOT EXISTS ix_payment_status ON payment (status)",
        "CREATE INDEX IF NOT EXISTS ix_payment_order_id ON payment (order_id)",
        // The receivable replay reads each customer's payments by day and id.
        "CREATE INDEX IF NOT EXISTS ix_payment_customer_day ON payment (customer_id, day)",
        // Voucher numbers are found one search per length.
        services::number_index("payment", "voucher_no")},
       {"voucher_no", "order_id", "status", "dept_id"}},
      {"payment_alloc",
       "CREATE TABLE IF NOT EXISTS payment_alloc ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "payment_id INTEGER NOT NULL REFERENCES payment (id), "
       "order_id INTEGER NOT NULL REFERENCES outbound_order (id), "
       "amount INTEGER DEFAULT 0, "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_payment_alloc_payment_id ON payment_alloc (payment_id)",
        "CREATE INDEX IF NOT EXISTS ix_payment_alloc_order_id ON payment_alloc (order_id)"}},
      {"opening_alloc",
       "CREATE TABLE IF NOT EXISTS opening_alloc ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "payment_id INTEGER NOT NULL REFERENCES payment (id), "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "amount INTEGER DEFAULT 0, "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_opening_alloc_payment_id ON opening_alloc (payment_id)",
        "CREATE INDEX IF NOT EXISTS ix_opening_alloc_customer_id ON opening_alloc (customer_id)"}},
      {"ticket_txn",
       "CREATE TABLE IF NOT EXISTS ticket_txn ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "day VARCHAR(10) NOT NULL, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "direction VARCHAR(10) NOT NULL, "
       "qty INTEGER DEFAULT 0, "
       "amount INTEGER DEFAULT 0, "
       "ref_type VARCHAR(20), "
       "ref_id INTEGER, "
       "remark VARCHAR(200), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_ticket_txn_day ON ticket_txn (day)",
        "CREATE INDEX IF NOT EXISTS ix_ticket_txn_customer_id ON ticket_txn (customer_id)",
        "CREATE INDEX IF NOT EXISTS ix_ticket_txn_ref ON ticket_txn (ref_type, ref_id)"},
       {"amount"}},
      {"settlement",
       "CREATE TABLE IF NOT EXISTS settlement ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "period_start VARCHAR(10) NOT NULL, "
       "period_end VARCHAR(10) NOT NULL, "
       "goods_amount INTEGER DEFAULT 0, "
       "deposit_add INTEGER DEFAULT 0, "
       "deposit_refund INTEGER DEFAULT 0, "
       "payable INTEGER DEFAULT 0, "
       "paid INTEGER DEFAULT 0, "
       "due INTEGER DEFAULT 0, "
       "status VARCHAR(20) DEFAULT 'OPEN', "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_settlement_customer_id ON settlement (customer_id)"}},
      {"opening_batch",
       "CREATE TABLE IF NOT EXISTS opening_batch ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "day VARCHAR(10) NOT NULL, "
       "kind VARCHAR(10) DEFAULT 'batch', "
       "customer_id INTEGER REFERENCES customer (id), "
       "note VARCHAR(200), "
       "created_by VARCHAR(40), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_opening_batch_day ON opening_batch (day)",
        "CREATE INDEX IF NOT EXISTS ix_opening_batch_customer_id ON opening_batch (customer_id)"}},
      {"opening_txn",
       "CREATE TABLE IF NOT EXISTS opening_txn ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "batch_id INTEGER NOT NULL REFERENCES opening_batch (id), "
       "day VARCHAR(10) NOT NULL, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "amount INTEGER NOT NULL DEFAULT 0, "
       "remark VARCHAR(200), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_opening_txn_batch_id ON opening_txn (batch_id)",
        "CREATE INDEX IF NOT EXISTS ix_opening_txn_day ON opening_txn (day)",
        "CREATE INDEX IF NOT EXISTS ix_opening_txn_customer_id ON opening_txn (customer_id)",
        // The receivable replay sums each customer's opening debt from the index alone.
        "CREATE INDEX IF NOT EXISTS ix_opening_txn_customer_day ON opening_txn (customer_id, day, amount)"}},
  };
}

// No two patterns here match the same method and path, so their order does not matter yet. A GET
// on /api/payments/{id} would have to come after alloc-preview, or it would take that word for the
// id.
void routes(http::Router& r) {
  r.get("/api/receivables", receivables);
  r.post("/api/payments", take);
  r.get("/api/payments", list_payments);
  r.get("/api/payments/alloc-preview", alloc_preview);
  // Has one path segment fewer than the single void below, so the two cannot be confused.
  r.post("/api/payments/void-batch", void_batch);
  // Addressed by voucher number, unlike the material ledger, where a void names the row id.
  r.post("/api/payments/{voucher_no}/void", void_one);
  r.post("/api/tickets", book_ticket);
  r.get("/api/tickets", tickets);
}

}  // namespace pellory::modules::money
