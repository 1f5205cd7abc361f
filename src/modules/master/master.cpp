/*
 * Declares the master tables as data, fills empty ones with starter rows and binds the URLs to
 * their handlers. Each table entry carries its CREATE statement, its index statements and, for
 * some tables, a list naming columns that the CREATE statement has too. The seed functions share
 * one pattern: test that the table is empty, then pass fixed rows to insert_rows, which binds them
 * by position. None of them commits, so that is left to the owner of the session.
 */
#include "modules/master/master.h"

#include <cstdlib>
#include <cstring>

#include "core/db/columns.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

// The statements all say IF NOT EXISTS, so running them again over existing tables changes
// nothing. SQLite does not enforce the VARCHAR lengths; for products the matching limits are set
// on the request members in product_fields.
std::vector<db::Table> tables() {
  // The ids have no AUTOINCREMENT, so SQLite gives a new row the highest id + 1 and can hand out
  // the id of a deleted last row again. Unique indexes on nullable columns accept many nulls, so
  // several rows may lack a code or link_token. uq_cust_dept ignores active: a disabled department
  // still holds its name within its customer.
  return {
      {"product",
       "CREATE TABLE IF NOT EXISTS product ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "code VARCHAR(30), "
       "name VARCHAR(60) NOT NULL, "
       "category VARCHAR(30) DEFAULT '桶装水', "
       "spec VARCHAR(30), "
       "container VARCHAR(30), "
       "unit VARCHAR(10) DEFAULT '桶', "
       "units_per_case INTEGER DEFAULT 1, "
       "is_returnable INTEGER DEFAULT 0, "
       "default_deposit INTEGER DEFAULT 0, "
       "standard_price INTEGER DEFAULT 0, "
       "safety_stock INTEGER DEFAULT 0, "
       "is_custom INTEGER DEFAULT 0, "
       "ticket_qty INTEGER NOT NULL DEFAULT 1, "
       "sort_order INTEGER NOT NULL DEFAULT 0, "
       "fx_locked INTEGER DEFAULT 0, "
       "alias VARCHAR(60), "
       "active INTEGER DEFAULT 1, "
       "remark VARCHAR(200))",
       {"CREATE UNIQUE INDEX IF NOT EXISTS ix_product_code ON product (code)"},
       {"units_per_case", "is_custom", "sort_order", "ticket_qty", "fx_locked", "alias"}},
      {"customer",
       "CREATE TABLE IF NOT EXISTS customer ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "code VARCHAR(30), "
       "name VARCHAR(60) NOT NULL, "
       "region VARCHAR(30), "
       "ctype VARCHAR(20) DEFAULT '水店', "
       "contact VARCHAR(30), "
       "phone VARCHAR(30), "
       "address VARCHAR(200), "
       "settle_type VARCHAR(20) DEFAULT '现结', "
       "credit_limit INTEGER DEFAULT 0, "
       "is_big INTEGER DEFAULT 0, "
       "dept_mode INTEGER NOT NULL DEFAULT 0, "
       "link_token VARCHAR(64), "
       "active INTEGER DEFAULT 1, "
       "remark VARCHAR(200), "
       "link_revoked INTEGER DEFAULT 0)",
       {"CREATE UNIQUE INDEX IF NOT EXISTS ix_customer_code ON customer (code)",
        "CREATE INDEX IF NOT EXISTS ix_customer_phone ON customer (phone)",
        "CREATE UNIQUE INDEX IF NOT EXISTS ix_customer_link_token ON customer (link_token)"},
       {"is_big", "link_token", "dept_mode",
        // Set when the boss revokes the link token: registering with the phone then gets no token back.
        "link_revoked"}},
      {"customer_dept",
       "CREATE TABLE IF NOT EXISTS customer_dept ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "name VARCHAR(40) NOT NULL, "
       "sort_order INTEGER NOT NULL DEFAULT 0, "
       "active INTEGER NOT NULL DEFAULT 1, "
       "remark VARCHAR(200), "
       "created_at DATETIME, "
       "CONSTRAINT uq_cust_dept UNIQUE (customer_id, name))",
       {"CREATE INDEX IF NOT EXISTS ix_customer_dept_customer_id ON customer_dept (customer_id)"}},
      {"customer_price",
       "CREATE TABLE IF NOT EXISTS customer_price ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "customer_id INTEGER NOT NULL REFERENCES customer (id), "
       "product_id INTEGER NOT NULL REFERENCES product (id), "
       "price INTEGER, "
       "deposit INTEGER, "
       "CONSTRAINT uq_cust_prod UNIQUE (customer_id, product_id))",
       {"CREATE INDEX IF NOT EXISTS ix_customer_price_customer_id ON customer_price (customer_id)",
        "CREATE INDEX IF NOT EXISTS ix_customer_price_product_id ON customer_price (product_id)"}},
      {"material",
       "CREATE TABLE IF NOT EXISTS material ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "code VARCHAR(30), "
       "name VARCHAR(60) NOT NULL, "
       "category VARCHAR(30) DEFAULT '包装物', "
       "unit VARCHAR(10) DEFAULT '个', "
       "spec VARCHAR(30), "
       "supplier VARCHAR(60), "
       "safety_stock FLOAT DEFAULT 0, "
       "unit_price INTEGER DEFAULT 0, "
       "is_returnable INTEGER DEFAULT 0, "
       "container VARCHAR(30), "
       "active INTEGER DEFAULT 1)",
       {"CREATE UNIQUE INDEX IF NOT EXISTS ix_material_code ON material (code)"},
       {"unit_price", "container"}},
  };
}

namespace {

// Inserts seed rows: one statement per table, one list of values per row (nullptr stands for null).
void insert_rows(db::Session& s, const std::string& sql, const std::vector<std::vector<json>>& rows) {
  // One prepared statement serves all the rows; only the bound values change.
  auto q = s.prepare(sql);
  for (const auto& row : rows) {
    // SQLite counts parameters from 1, so row[0] goes to parameter 1. Each row needs as many
    // values as the statement has marks, eleven for products: reset keeps old bindings, so a
    // shorter row would silently repeat values of the row before.
    for (size_t i = 0; i < row.size(); ++i) db::bind_json(q, static_cast<int>(i) + 1, row[i]);
    q.exec();
    // SQLite refuses new bindings on a statement that has run until it is reset.
    q.reset();
  }
}

}  // namespace

void seed_products(db::Session& s) {
  // Without this test a second start would insert P0001 again and break the unique index on code.
  if (!db::empty(s, "product")) return;
  // Columns not listed take their defaults: active is 1 and sort_order is 0 for all six, so they
  // list by id. The first product created afterwards gets sort_order 1 and lands below them.
  insert_rows(s,
              "INSERT INTO product (code, name, category, spec, container, unit, units_per_case, is_returnable, "
              "default_deposit, standard_price, safety_stock) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {
                  {"P0001", "17L 三环桶装水", "桶装水", "17L", "三环桶", "桶", 1, 1, 2000, 400, 500},
                  {"P0002", "17L 异型桶装水", "桶装水", "17L", "异型桶", "桶", 1, 1, 2000, 500, 300},
                  {"P0003", "15L 一次性桶装水", "桶装水", "15L", "一次性桶", "桶", 1, 0, 0, 800, 100},
                  {"P0004", "10L 一次性桶装水", "桶装水", "10L", "一次性桶", "桶", 1, 0, 0, 1000, 100},
                  {"P0005", "500ml×24 箱装水", "箱装水", "500ml×24", "24瓶箱", "箱", 24, 0, 0, 1600, 200},
                  {"P0006", "500ml×24 膜包水", "膜包水", "500ml×24", "24瓶膜包", "包", 24, 0, 0, 1400, 200},
              });
}

void seed_materials(db::Session& s) {
  if (!db::empty(s, "material")) return;
  // The order differs from the product seed: unit comes before spec, and is_returnable before
  // safety_stock. M0003 thus has a null spec, is_returnable 1, safety_stock 100 and unit_price
  // 1800. Its container text equals that of product P0001, as M0004's equals that of P0002.
  insert_rows(s,
              "INSERT INTO material (code, name, category, unit, spec, is_returnable, safety_stock, unit_price, "
              "container) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {
                  {"M0001", "瓶胚 21g", "瓶胚", "包", "228/包", 0, 100, 0, nullptr},
                  {"M0002", "瓶盖", "盖", "个", "50000/箱", 0, 5000, 0, nullptr},
                  {"M0003", "17L 三环桶", "桶", "个", nullptr, 1, 100, 1800, "三环桶"},
                  {"M0004", "17L 异型桶", "桶", "个", nullptr, 1, 100, 2000, "异型桶"},
                  {"M0005", "纸箱", "箱", "个", nullptr, 0, 500, 0, nullptr},
                  {"M0006", "热缩膜", "膜", "卷", nullptr, 0, 20, 0, nullptr},
                  {"M0007", "15L 一次性桶", "桶", "个", nullptr, 0, 200, 0, nullptr},
              });
}

void seed_demo_customers(db::Session& s) {
  const char* demo = std::getenv("KF_SEED_DEMO");
  // The null test must come first, because getenv gives null for an unset variable and strcmp may
  // not take null. Only the exact text "1" counts, not "true" or "01", and the table is queried
  // only after that.
  if (!demo || std::strcmp(demo, "1") != 0 || !db::empty(s, "customer")) return;
  // Both rows leave link_token null, which its unique index allows.
  insert_rows(s,
              "INSERT INTO customer (code, name, region, ctype, phone, settle_type, is_big) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)",
              {
                  {"C0001", "示例·水店", "直营", "水店", "13800000000", "现结", 0},
                  {"C0002", "示例·单位客户", "其他", "单位", "13900000000", "月结", 1},
              });
}

// The names in braces are a contract with the handlers, which read them through path_int: "pid",
// "cid" and "did". Renaming one here means renaming it there, and in the param members of kProduct
// and kCustomer.
void routes(http::Router& r) {
  r.get("/api/products", list_products);
  r.post("/api/products", create_product);
  r.put("/api/products/{pid}", update_product);
  r.post("/api/products/reorder", reorder_products);

  r.get("/api/customers", list_customers);
  r.post("/api/customers", create_customer);
  r.put("/api/customers/{cid}", update_customer);

  r.get("/api/customers/{cid}/depts", list_depts);
  r.post("/api/customers/{cid}/depts", create_dept);
  r.put("/api/customers/{cid}/depts/{did}", update_dept);
  r.post("/api/customers/{cid}/depts/{did}/disable", disable_dept);
  r.post("/api/customers/{cid}/depts/{did}/enable", enable_dept);

  r.get("/api/customers/{cid}/prices", list_prices);
  r.put("/api/customers/{cid}/prices", save_prices);

  // Disabling is the required step before deletion: delete_record answers 400 while the record is
  // still active.
  r.post("/api/products/{pid}/disable", disable_product);
  r.del("/api/products/{pid}", delete_product);
  r.post("/api/products/{pid}/enable", enable_product);
  r.post("/api/customers/{cid}/disable", disable_customer);
  r.del("/api/customers/{cid}", delete_customer);
  r.post("/api/customers/{cid}/enable", enable_customer);
  // A department needs no disabling first; delete_dept checks that it belongs to the customer in
  // the path and that no document, container line or payment names it.
  r.del("/api/customers/{cid}/depts/{did}", delete_dept);
}

}  // namespace pellory::modules::master
