/*
 * Builds a test database in the shape an older build left behind, fills it with a small consistent
 * set of rows, and reads a database back as text for comparison. write_layout takes the tables
 * declared today, edits their CREATE text for the layout, adds the indexes and triggers that fit,
 * then calls rows. There, insert drops the columns a layout lacks, so one set of rows serves all
 * layouts. The table names and keys chosen in write_layout must agree with those rows picks for
 * the same Layout value. dump and schema just read, through a reader session.
 */
#include "older_files.h"

#include <set>

#include "app/registry.h"
#include "core/config.h"
#include "core/db/catalog.h"
#include "core/security.h"

namespace pellory::testing {

namespace {

using Row = std::vector<std::pair<std::string, std::string>>;  // column → SQL value

// Begins at the parenthesis so that write_layout can put either bucket_account or
// bucket_account_old in front of it.
const char* const kAccountsByProduct =
    "(id INTEGER NOT NULL PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customer (id), "
    "product_id INTEGER NOT NULL REFERENCES product (id), issued_qty INTEGER DEFAULT 0, returned_qty INTEGER DEFAULT 0, "
    "owed_qty INTEGER DEFAULT 0, deposit_held INTEGER DEFAULT 0, updated_at DATETIME, "
    "CONSTRAINT uq_bucket_acc UNIQUE (customer_id, product_id))";
const char* const kAccountsByContainer =
    "(id INTEGER NOT NULL PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customer (id), "
    "container VARCHAR(30) NOT NULL DEFAULT '', issued_qty INTEGER DEFAULT 0, returned_qty INTEGER DEFAULT 0, "
    "owed_qty INTEGER DEFAULT 0, deposit_held INTEGER DEFAULT 0, updated_at DATETIME, "
    "CONSTRAINT uq_bucket_acc UNIQUE (customer_id, container))";

// Gives the column name a declaration part starts with, without double quotes, so a quoted and a
// bare name compare equal. A part with no space is taken whole, because find then returns npos.
std::string first_word(const std::string& part) {
  std::string w = part.substr(0, part.find(' '));
  if (w.size() >= 2 && w.front() == '"') w = w.substr(1, w.size() - 2);
  return w;
}

// The declared table without `dropped` columns, under `name`; `required_product` makes product_id NOT NULL.
std::string older_create(const db::Table& t, const std::string& name, const std::set<std::string>& dropped,
                         bool required_product = false) {
  std::string cols;
  for (std::string part : db::catalog::column_parts(t.create)) {
    if (dropped.count(first_word(part))) continue;
    // Steps over the space, the seven letters of INTEGER and the next space: in "product_id
    // INTEGER REFERENCES" the first space is at 10, so the text goes in at 19, before REFERENCES.
    // This needs the type to be INTEGER with something after it; a part ending at the type would
    // make insert throw.
    if (required_product && first_word(part) == "product_id") part.insert(part.find(' ') + 9, "NOT NULL ");
    cols += (cols.empty() ? "" : ", ") + part;
  }
  return "CREATE TABLE " + name + " (" + cols + ")";
}

// Keeps just the columns the table has, so a row may list old and new names side by side: product
// rows give both size_text and spec. A misspelt column is therefore dropped silently. Values are
// pasted in as SQL, so text must arrive quoted and numbers bare.
void insert(db::Session& s, const std::string& table, const Row& row) {
  const std::set<std::string> have = db::catalog::column_names(s, table);
  std::string names, values;
  for (const auto& [c, v] : row) {
    if (!have.count(c)) continue;
    names += (names.empty() ? "\"" : ", \"") + c + "\"";
    values += (values.empty() ? "" : ", ") + v;
  }
  s.exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
}

// Inner quotes are not doubled, so the text must hold no single quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Parents go in before the rows that refer to them, with explicit ids, so the references hold even
// when foreign keys are enforced.
void rows(db::Session& s, Layout layout) {
  const std::string boss = quoted(security::hash_password(config::init_password()));
  const std::string other = quoted(security::hash_password("long-changed-password"));
  insert(s, "users", {{"id", "1"}, {"username", "'admin'"}, {"password_hash", boss}, {"role", "'boss'"}});
  insert(s, "users", {{"id", "2"}, {"username", "'caiwu'"}, {"password_hash", other}, {"role", "'finance'"},
                      {"weight", "'high'"}});
  insert(s, "users", {{"id", "3"}, {"username", "'siji'"}, {"password_hash", other}, {"role", "'driver'"},
                      {"weight", "'low'"}});
  for (const auto& [id, code, name] : {std::tuple{"1", "P1", "18.9L 纯净水"}, {"2", "P2", "18.9L 矿泉水"}})
    insert(s, "product", {{"id", id}, {"code", quoted(code)}, {"name", quoted(name)}, {"container", "'18.9L桶'"},
                          {"size_text", "'18.9L'"}, {"spec", "'18.9L'"}, {"is_returnable", "1"},
                          {"default_deposit", "3000"}, {"standard_price", "1200"}});
  // Names no container, size or deposit, so those columns take the table's defaults, unlike the
  // two returnable products above.
  insert(s, "product", {{"id", "3"}, {"code", "'P3'"}, {"name", "'550ml 小瓶'"}, {"standard_price", "200"}});
  insert(s, "customer", {{"id", "1"}, {"code", "'C1'"}, {"name", "'王家'"}, {"phone", "'13800000001'"}});
  insert(s, "customer", {{"id", "2"}, {"code", "'C2'"}, {"name", "'李家'"}});
  insert(s, "customer_dept", {{"id", "1"}, {"customer_id", "1"}, {"name", "'一楼'"}});
  // The totals agree with the items below: 5 × 1200 + 2 × 1200 = 8400 for goods, 7 × 3000 = 21000
  // for deposits, 29400 together. A changed quantity or price must be carried through the order,
  // its items, the container lines and the accounts.
  insert(s, "outbound_order", {{"id", "1"}, {"order_no", "'SO202601050001'"}, {"day", "'2026-01-05'"},
                               {"customer_id", "1"}, {"dept_id", "1"}, {"goods_amount", "8400"},
                               {"deposit_amount", "21000"}, {"receivable", "29400"}});
  insert(s, "outbound_order", {{"id", "2"}, {"order_no", "'SO202601060001'"}, {"day", "'2026-01-06'"},
                               {"customer_id", "2"}, {"goods_amount", "3600"}, {"deposit_amount", "9000"},
                               {"receivable", "12600"}});
  insert(s, "outbound_item", {{"id", "1"}, {"order_id", "1"}, {"product_id", "1"}, {"dept_id", "1"}, {"qty", "5"},
                              {"price", "1200"}, {"amount", "6000"}, {"deposit_price", "3000"},
                              {"deposit_amount", "15000"}, {"owed_qty", "5"}});
  insert(s, "outbound_item", {{"id", "2"}, {"order_id", "1"}, {"product_id", "2"}, {"dept_id", "1"}, {"qty", "2"},
                              {"price", "1200"}, {"amount", "2400"}, {"deposit_price", "3000"},
                              {"deposit_amount", "6000"}, {"owed_qty", "2"}});
  insert(s, "outbound_item", {{"id", "3"}, {"order_id", "2"}, {"product_id", "2"}, {"qty", "3"}, {"price", "1200"},
                              {"amount", "3600"}, {"deposit_price", "3000"}, {"deposit_amount", "9000"},
                              {"owed_qty", "3"}});
  insert(s, "payment", {{"id", "1"}, {"day", "'2026-01-07'"}, {"customer_id", "1"}, {"amount", "10000"}});

  // Container lines: customer 1 took 5 + 2 buckets of two products sharing one container and gave 1 back.
  const bool left_lines = layout == Layout::kLeftLines;
  const std::string lines = left_lines ? "bucket_txn_old" : "bucket_txn";
  // The lines table can have dept_id even where the accounts do not; customer 1's lines then carry
  // 0. Customer 2 has no department and gets 0 in each layout.
  const std::string dept = with_departments(layout) ? "1" : "0";
  for (const auto& [id, customer, product, direction, qty, ref] :
       {std::tuple{"1", "1", "1", "issue", "5", "1"}, {"2", "1", "2", "issue", "2", "1"},
        {"3", "2", "2", "issue", "3", "2"}, {"4", "1", "1", "return", "1", "0"}})
    insert(s, lines, {{"id", id}, {"day", "'2026-01-08'"}, {"customer_id", customer}, {"dept_id", customer[0] == '1' ? dept : "0"},
                      {"container", "'18.9L桶'"}, {"product_id", product}, {"direction", quoted(direction)},
                      {"qty", qty}, {"deposit_price", "3000"}, {"ref_type", "'outbound'"}, {"ref_id", ref}});

  // The accounts as the file's version kept them.
  const std::string accounts = layout == Layout::kLeftAccountsByContainer || layout == Layout::kLeftAccountsByProduct
                                   ? "bucket_account_old"
                                   : "bucket_account";
  // One account per customer and product, worked out from the container lines: customer 1 took 5
  // of product 1 and returned 1, so 4 are owed and 4 × 3000 = 12000 is held.
  if (layout == Layout::kOldest || layout == Layout::kLeftAccountsByProduct) {
    insert(s, accounts, {{"customer_id", "1"}, {"product_id", "1"}, {"issued_qty", "5"}, {"returned_qty", "1"},
                         {"owed_qty", "4"}, {"deposit_held", "12000"}});
    insert(s, accounts, {{"customer_id", "1"}, {"product_id", "2"}, {"issued_qty", "2"}, {"owed_qty", "2"},
                         {"deposit_held", "6000"}});
    insert(s, accounts, {{"customer_id", "2"}, {"product_id", "2"}, {"issued_qty", "3"}, {"owed_qty", "3"},
                         {"deposit_held", "9000"}});
  } else {
    // The same lines folded by container: 5 + 2 = 7 issued, 1 returned, 6 owed, 6 × 3000 = 18000
    // held, which equals the 12000 + 6000 of the two per-product accounts.
    insert(s, accounts, {{"customer_id", "1"}, {"dept_id", dept}, {"container", "'18.9L桶'"}, {"issued_qty", "7"},
                         {"returned_qty", "1"}, {"owed_qty", "6"}, {"deposit_held", "18000"}});
    insert(s, accounts, {{"customer_id", "2"}, {"container", "'18.9L桶'"}, {"issued_qty", "3"}, {"owed_qty", "3"},
                         {"deposit_held", "9000"}});
  }

  insert(s, "material", {{"id", "1"}, {"code", "'M1'"}, {"name", "'18.9L桶 新桶'"}, {"is_returnable", "1"}});
  insert(s, "material", {{"id", "2"}, {"code", "'M2'"}, {"name", "'瓶盖'"}});
  insert(s, "material_rule", {{"product_id", "1"}, {"material_id", "2"}, {"trigger", "'production'"}});
  insert(s, "material_rule", {{"product_id", "1"}, {"material_id", "1"}, {"trigger", "'new_bucket'"}});
  // This loss names the container inside its free-text reason and the next has no reason, so code
  // that reads the text meets both cases.
  insert(s, "loss", {{"id", "1"}, {"day", "'2026-01-09'"}, {"ltype", "'回收损坏'"}, {"product_id", "2"},
                     {"qty", "1"}, {"reason", "'破桶（18.9L桶）漏水'"}});
  insert(s, "loss", {{"id", "2"}, {"day", "'2026-01-09'"}, {"ltype", "'回收损坏'"}, {"product_id", "1"}, {"qty", "1"}});
  insert(s, "stock_ledger", {{"id", "1"}, {"day", "'2026-01-02'"}, {"product_id", "1"}, {"direction", "'in'"},
                             {"qty", "100"}, {"balance_after", "100"}, {"ref_type", "'production'"}});
}

}  // namespace

// Works by exclusion: a layout added to the enum counts as having departments until it is named
// here.
bool with_departments(Layout layout) {
  return layout != Layout::kOldest && layout != Layout::kAccountsWithoutDepartments &&
         layout != Layout::kLeftAccountsByContainer && layout != Layout::kLeftAccountsByProduct;
}

// Needs an open database without these tables, since a plain CREATE TABLE fails on an existing
// name. The commit comes last, so an exception on the way skips it.
void write_layout(Layout layout) {
  const std::vector<db::Table> tables = app::all_tables();
  db::Session s = db::Session::writer();
  for (const auto& t : tables) {
    const bool ours = t.name.rfind("receivable_", 0) == 0;
    if (ours && layout != Layout::kCurrent && layout != Layout::kPreviousBuild) continue;
    std::set<std::string> dropped;
    if (layout == Layout::kOldest) dropped.insert(t.added_columns.begin(), t.added_columns.end());
    std::string create = older_create(t, t.name, dropped);
    // In the two interrupted layouts the statement creates bucket_account_old instead, so no table
    // named bucket_account is made.
    if (t.name == "bucket_account") {
      if (layout == Layout::kOldest) create = std::string("CREATE TABLE bucket_account ") + kAccountsByProduct;
      if (layout == Layout::kAccountsWithoutDepartments)
        create = std::string("CREATE TABLE bucket_account ") + kAccountsByContainer;
      if (layout == Layout::kLeftAccountsByContainer)
        create = std::string("CREATE TABLE bucket_account_old ") + kAccountsByContainer;
      if (layout == Layout::kLeftAccountsByProduct)
        create = std::string("CREATE TABLE bucket_account_old ") + kAccountsByProduct;
    }
    if (t.name == "bucket_txn") {
      if (layout == Layout::kOldest) dropped.insert("container");
      const bool required = layout == Layout::kOldest || layout == Layout::kRequiredLineProduct;
      // Built again because dropped may have gained container since the first create, and because
      // product_id may have to be required.
      create = older_create(t, t.name, dropped, required);
      if (layout == Layout::kLeftLines) s.exec(older_create(t, "bucket_txn_old", dropped, true));
    }
    if ((t.name == "product" || t.name == "material") && layout == Layout::kPreviousBuild) {
      create = older_create(t, t.name, {});
      // Overwrites the four letters of spec and leaves type and default alone. If the declaration
      // no longer held "spec VARCHAR", find would return npos and replace would throw.
      create.replace(create.find("spec VARCHAR"), 4, "size_text");
    }
    s.exec(create);
  }
  // The indexes the older file could have: those on columns it has (the rest fail and are left out). Only files
  // that have the receivable store have its triggers.
  const bool store = layout == Layout::kCurrent || layout == Layout::kPreviousBuild;
  for (const auto& t : tables)
    for (const auto& ix : t.indexes) try {
        // The catch below cannot sort these out: SQLite accepts a trigger whose body names an
        // absent table and fails only when it fires, which would be during rows.
        if (!store && ix.rfind("CREATE TRIGGER", 0) == 0) continue;
        s.exec(ix);
      } catch (const std::exception&) {
      }
  if (layout == Layout::kOldest)
    s.exec("CREATE INDEX IF NOT EXISTS ix_bucket_account_product_id ON bucket_account (product_id)");
  // Rows come after the indexes and triggers, so unique indexes check them and triggers on these
  // tables fire for them.
  rows(s, layout);
  s.commit();
}

// Ordering by rowid makes two dumps comparable, and needs tables that have a rowid.
std::map<std::string, std::vector<std::map<std::string, std::string>>> dump() {
  db::Session s = db::Session::reader();
  std::vector<std::string> names;
  auto t = s.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  while (t.executeStep()) names.push_back(t.getColumn(0).getString());
  std::map<std::string, std::vector<std::map<std::string, std::string>>> out;
  for (const auto& name : names) {
    // Not through the statement cache: a cached "SELECT *" keeps the column count it was prepared with.
    SQLite::Statement q(s.conn(), "SELECT * FROM \"" + name + "\" ORDER BY rowid");
    // Taking the entry before reading gives an empty table an empty list, which tells it from an
    // absent table.
    auto& table = out[name];
    while (q.executeStep()) {
      std::map<std::string, std::string> row;
      for (int i = 0; i < q.getColumnCount(); ++i)
        row[q.getColumnName(i)] = q.isColumnNull(i) ? "NULL" : q.getColumn(i).getString();
      table.push_back(std::move(row));
    }
  }
  return out;
}

// Columns are collected in a set, so their order in the table does not count: one appended by
// ALTER TABLE compares equal to one declared in the middle. A column reads like "owed_qty INTEGER
// DEFAULT 0; ", with "-" for no default.
std::map<std::string, std::string> schema() {
  db::Session s = db::Session::reader();
  std::map<std::string, std::string> out;
  std::vector<std::string> tables;
  auto t = s.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  while (t.executeStep()) tables.push_back(t.getColumn(0).getString());
  for (const auto& name : tables) {
    std::set<std::string> cols;
    for (const auto& c : db::catalog::columns(s, name))
      cols.insert(c.name + " " + c.type + (c.not_null ? " NOT NULL" : "") + " DEFAULT " + c.default_value.value_or("-"));
    std::string text;
    for (const auto& c : cols) text += c + "; ";
    out["table " + name] = text;
  }
  // Indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a null sql and are left out, so a
  // changed table constraint does not show in this text.
  auto ix = s.prepare("SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL");
  while (ix.executeStep()) out[ix.getColumn(0).getString() + " " + ix.getColumn(1).getString()] = ix.getColumn(2).getString();
  return out;
}

}  // namespace pellory::testing
