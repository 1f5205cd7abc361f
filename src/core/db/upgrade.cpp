#include "core/db/upgrade.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/db/catalog.h"
#include "core/log.h"

namespace pellory::db::upgrade {

namespace {

struct ColumnRename {
  const char* table;
  const char* from;
  const char* to;
};

// Every column an earlier build named differently. A column is renamed only when this list names it: guessing from
// a column's place in its table would rename the wrong column of an older layout.
constexpr ColumnRename kRenamedColumns[] = {
    {"product", "size_text", "spec"},
    {"material", "size_text", "spec"},
};

constexpr const char* kAccounts = "bucket_account";
constexpr const char* kAccountsOld = "bucket_account_old";
constexpr const char* kLines = "bucket_txn";
constexpr const char* kLinesOld = "bucket_txn_old";

bool product_required(Session& s, const std::string& table) {
  for (const auto& c : catalog::columns(s, table))
    if (c.name == "product_id") return c.not_null;
  return false;
}

void drop_named_indexes(Session& s, const std::string& table) {
  for (const auto& ix : catalog::named_indexes(s, table)) s.exec("DROP INDEX IF EXISTS \"" + ix + "\"");
}

// Copies every column of `to` that `from` also has, by name; a column `from` lacks gets its declared default, and a
// required column reads null as its default. Other columns of `to` get `extra` (name → value expression).
void copy_rows(Session& s, const std::string& from, const std::string& to,
               const std::map<std::string, std::string>& extra = {}) {
  const std::set<std::string> have = catalog::column_names(s, from);
  std::string names, values;
  for (const auto& c : catalog::columns(s, to)) {
    std::string value;
    const std::string fallback = c.default_value.value_or("0");
    if (auto it = extra.find(c.name); it != extra.end()) value = it->second;
    else if (have.count(c.name)) value = c.not_null ? "coalesce(\"" + c.name + "\", " + fallback + ")" : "\"" + c.name + "\"";
    else value = fallback;
    names += (names.empty() ? "\"" : ", \"") + c.name + "\"";
    values += (values.empty() ? "" : ", ") + value;
  }
  s.exec("INSERT INTO " + to + " (" + names + ") SELECT " + values + " FROM " + from);
}

// A dangling id left by a copy made with the checks deferred fails the step, naming the first one.
void check_references(Session& s, const std::string& table) {
  auto q = s.prepare("SELECT rowid, \"parent\" FROM pragma_foreign_key_check(?) LIMIT 1");
  q.bind(1, table);
  if (q.executeStep())
    throw std::runtime_error(table + " 第 " + std::to_string(q.getColumn(0).getInt64()) + " 行指向不存在的 " +
                             q.getColumn(1).getString());
}

std::set<std::string> missing_columns(Session& s, const Table& t) {
  std::set<std::string> out;
  if (t.added_columns.empty()) return out;
  const std::set<std::string> have = catalog::column_names(s, t.name);
  if (have.empty()) return out;  // no such table
  for (const auto& c : t.added_columns)
    if (!have.count(c)) out.insert(c);
  return out;
}

bool rename_pending(Session& s, const ColumnRename& r) {
  const std::set<std::string> have = catalog::column_names(s, r.table);
  return have.count(r.from) && !have.count(r.to);
}

// Repair 2, at every start: a staff account without a weight takes its role's.
void fill_weights(Session& s) {
  if (!catalog::column_names(s, "users").count("weight")) return;
  const std::string roles = "('workshop', 'warehouse', 'finance', 'driver')";
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM users WHERE coalesce(weight, '') = '' AND role IN " + roles + ")");
  q.executeStep();
  if (q.getColumn(0).getInt() == 0) return;
  s.exec("UPDATE users SET weight = CASE role WHEN 'finance' THEN 'high' WHEN 'driver' THEN 'low' ELSE 'mid' END "
         "WHERE coalesce(weight, '') = '' AND role IN " + roles);
}

// Repair 3: a returnable material takes the longest product container named inside its own name.
void fill_material_containers(Session& s) {
  std::vector<std::string> kinds;
  auto q = s.prepare(
      "SELECT DISTINCT container FROM product WHERE coalesce(container, '') <> '' ORDER BY length(container) DESC");
  while (q.executeStep()) kinds.push_back(q.getColumn(0).getString());
  std::vector<std::pair<long long, std::string>> found;
  auto m = s.prepare("SELECT id, name FROM material WHERE is_returnable = 1 AND coalesce(container, '') = ''");
  while (m.executeStep()) {
    const std::string name = m.getColumn(1).getString();
    auto hit = std::find_if(kinds.begin(), kinds.end(), [&](const std::string& k) { return name.find(k) != std::string::npos; });
    if (hit != kinds.end()) found.emplace_back(m.getColumn(0).getInt64(), *hit);
  }
  for (const auto& [id, kind] : found) {
    auto u = s.prepare("UPDATE material SET container = ? WHERE id = ?");
    u.bind(1, kind);
    u.bind(2, static_cast<int64_t>(id));
    u.exec();
  }
}

// Repair 4: a loss takes its container from a "破桶（…）" reason, else a damaged return from its product.
void fill_loss_containers(Session& s) {
  s.exec("UPDATE loss SET container = substr(reason, instr(reason, '（') + 1, "
         "instr(reason, '）') - instr(reason, '（') - 1) "
         "WHERE coalesce(container, '') = '' AND instr(reason, '破桶（') > 0 AND instr(reason, '）') > instr(reason, '（')");
  s.exec("UPDATE loss SET container = (SELECT p.container FROM product p WHERE p.id = loss.product_id) "
         "WHERE coalesce(container, '') = '' AND ltype = '回收损坏' AND product_id IS NOT NULL");
}

// Repair 5, at every start: the consumption trigger "new_bucket" is gone; its rules go with it.
void drop_new_bucket_rules(Session& s) {
  if (!catalog::has_table(s, "material_rule")) return;
  const int gone = s.exec("DELETE FROM material_rule WHERE \"trigger\" = 'new_bucket'");
  if (gone > 0)
    log::get(log::kMain)->info("清掉 " + std::to_string(gone) +
                               " 条「出新时扣」的单耗规则（该能力已撤，循环桶改手工领用登记出新）");
}

// Accounts that arrive with the column `pwd_changed` count as changed; one still holding an initial password (the
// same in every installation) must change it before anything else.
void flag_initial_passwords(Session& s, const UpgradeHooks& hooks) {
  if (!hooks.initial_password) return;
  std::vector<long long> flagged;
  auto q = s.prepare("SELECT id, password_hash FROM users");
  while (q.executeStep())
    if (!q.isColumnNull(1) && hooks.initial_password(q.getColumn(1).getString())) flagged.push_back(q.getColumn(0).getInt64());
  for (long long id : flagged) {
    auto u = s.prepare("UPDATE users SET pwd_changed = 0 WHERE id = ?");
    u.bind(1, static_cast<int64_t>(id));
    u.exec();
  }
}

}  // namespace

const Table& declared(const std::vector<Table>& tables, const std::string& name) {
  for (const auto& t : tables)
    if (t.name == name) return t;
  throw std::logic_error("no declared table " + name);
}

Survey survey(Session& s) {
  Survey out;
  const std::set<std::string> accounts = catalog::column_names(s, kAccounts);
  const std::set<std::string> accounts_old = catalog::column_names(s, kAccountsOld);
  // Accounts by container without departments, or the left-over of such a rebuild; accounts by product (no
  // container yet) are re-keyed by step 4 instead.
  out.department_rebuild = (accounts.count("container") && !accounts.count("dept_id")) || accounts_old.count("container");
  out.rekey_containers = accounts_old.empty() ? !accounts.empty() && !accounts.count("container")
                                              : !accounts_old.count("container");
  out.container_lines = catalog::has_table(s, kLinesOld) || product_required(s, kLines);
  return out;
}

void rebuild_departments(Session& s, const std::vector<Table>& tables) {
  const std::set<std::string> accounts = catalog::column_names(s, kAccounts);
  if (!accounts.empty() && !accounts.count("dept_id")) {
    drop_named_indexes(s, kAccounts);
    s.exec(std::string("ALTER TABLE ") + kAccounts + " RENAME TO " + kAccountsOld);
  } else {
    // The left-over of an interrupted rebuild: its rows were never copied, unless the new table already holds some.
    if (!accounts.empty() && !empty(s, kAccounts))
      throw std::runtime_error("bucket_account_old 和 bucket_account 里都有记录，不知道该用哪一份");
    drop_named_indexes(s, kAccountsOld);
  }
  if (!catalog::has_table(s, kAccounts)) s.exec(declared(tables, kAccounts).create);
  s.exec("PRAGMA defer_foreign_keys = ON");
  copy_rows(s, kAccountsOld, kAccounts, {{"dept_id", "0"}});
  s.exec(std::string("DROP TABLE ") + kAccountsOld);
  check_references(s, kAccounts);
  s.commit();
}

bool columns_missing(Session& s, const std::vector<Table>& tables) {
  for (const auto& r : kRenamedColumns)
    if (rename_pending(s, r)) return true;
  for (const auto& t : tables)
    if (!missing_columns(s, t).empty()) return true;
  return false;
}

void add_columns(Session& s, const std::vector<Table>& tables, const UpgradeHooks& hooks) {
  for (const auto& r : kRenamedColumns)
    if (rename_pending(s, r))
      s.exec(std::string("ALTER TABLE ") + r.table + " RENAME COLUMN " + r.from + " TO " + r.to);
  std::set<std::string> added;  // "table.column", added in this run
  for (const auto& t : tables) {
    const std::set<std::string> missing = missing_columns(s, t);
    for (const auto& c : t.added_columns) {
      if (!missing.count(c)) continue;
      const std::string definition = catalog::definition_of(t.create, c);
      if (definition.empty()) throw std::logic_error(t.name + "." + c + " is listed as added but not declared");
      s.exec("ALTER TABLE " + t.name + " ADD COLUMN \"" + c + "\" " + definition);
      added.insert(t.name + "." + c);
    }
  }
  if (added.count("outbound_item.dept_id"))
    s.exec("UPDATE outbound_item SET dept_id = coalesce((SELECT o.dept_id FROM outbound_order o "
           "WHERE o.id = outbound_item.order_id), 0)");
  fill_weights(s);
  if (added.count("material.container")) fill_material_containers(s);
  if (added.count("loss.container")) fill_loss_containers(s);
  drop_new_bucket_rules(s);
  if (added.count("users.pwd_changed")) flag_initial_passwords(s, hooks);
  s.commit();
}

void rekey_containers(Session& s, const std::vector<Table>& tables, const UpgradeHooks& hooks) {
  if (!catalog::has_table(s, kAccountsOld)) {
    if (!catalog::column_names(s, kLines).count("container"))
      s.exec(std::string("ALTER TABLE ") + kLines + " ADD COLUMN container " +
             catalog::definition_of(declared(tables, kLines).create, "container"));
    s.exec("UPDATE bucket_txn SET container = coalesce("
           "(SELECT coalesce(nullif(p.container, ''), nullif(p.name, '')) FROM product p "
           "WHERE p.id = bucket_txn.product_id), '未知容器') WHERE coalesce(container, '') = ''");
    drop_named_indexes(s, kAccounts);
    s.exec(std::string("ALTER TABLE ") + kAccounts + " RENAME TO " + kAccountsOld);
  }
  if (!catalog::has_table(s, kAccounts)) s.exec(declared(tables, kAccounts).create);
  std::vector<std::tuple<long long, std::string, long long>> accounts;
  auto q = s.prepare("SELECT DISTINCT customer_id, container, coalesce(dept_id, 0) FROM bucket_txn");
  while (q.executeStep())
    accounts.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64());
  for (const auto& [customer, container, dept] : accounts) hooks.recount_account(s, customer, container, dept);
  s.exec(std::string("DROP TABLE ") + kAccountsOld);
  s.commit();
}

void free_line_product(Session& s, const std::vector<Table>& tables) {
  s.exec("PRAGMA defer_foreign_keys = ON");
  if (catalog::has_table(s, kLinesOld)) {
    // Left by an interrupted run: its lines were never copied, unless the new table already holds lines.
    if (!empty(s, kLines)) throw std::runtime_error("bucket_txn_old 和 bucket_txn 里都有记录，不知道该用哪一份");
    if (product_required(s, kLines)) throw std::runtime_error("bucket_txn 和 bucket_txn_old 都还要求产品");
  } else {
    drop_named_indexes(s, kLines);
    s.exec(std::string("ALTER TABLE ") + kLines + " RENAME TO " + kLinesOld);
    s.exec(declared(tables, kLines).create);
  }
  copy_rows(s, kLinesOld, kLines);
  s.exec(std::string("DROP TABLE ") + kLinesOld);
  check_references(s, kLines);
  s.commit();
}

}  // namespace pellory::db::upgrade
