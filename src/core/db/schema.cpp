#include "core/db/schema.h"

#include <set>
#include <string>
#include <vector>

namespace pellory::db {

namespace {

std::vector<std::string> columns_of(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> out;
  SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// A column renamed in its table's declaration: a file written by an earlier build has, at the declared column's
// place, a column the declaration no longer names, and lacks the declared one. It is renamed in place, so its
// values stay (SQLite also rewrites the indexes and triggers that use it). Columns are therefore never dropped
// from a declaration, only renamed or added.
void rename_columns(Session& s, SQLite::Database& scratch, const Table& t) {
  const std::vector<std::string> have = columns_of(s.conn(), t.name);
  if (have.empty()) return;  // a new table
  scratch.exec(t.create);
  const std::vector<std::string> declared = columns_of(scratch, t.name);
  const std::set<std::string> have_set(have.begin(), have.end()), declared_set(declared.begin(), declared.end());
  for (size_t i = 0; i < have.size() && i < declared.size(); ++i)
    if (!have_set.count(declared[i]) && !declared_set.count(have[i]))
      s.exec("ALTER TABLE " + t.name + " RENAME COLUMN \"" + have[i] + "\" TO \"" + declared[i] + "\"");
}

void add_missing_columns(Session& s, const Table& t) {
  if (t.added_columns.empty()) return;
  std::set<std::string> have;
  auto q = s.prepare("SELECT name FROM pragma_table_info(?)");
  q.bind(1, t.name);
  while (q.executeStep()) have.insert(q.getColumn(0).getString());
  for (const auto& [name, definition] : t.added_columns)
    if (!have.count(name)) s.exec("ALTER TABLE " + t.name + " ADD COLUMN " + name + " " + definition);
}

}  // namespace

bool empty(Session& s, const std::string& table) {
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM " + table + ")");
  q.executeStep();
  return q.getColumn(0).getInt() == 0;
}

void init(const std::vector<Table>& tables, const std::vector<SeedStep>& seeds) {
  Session s = Session::writer();
  SQLite::Database scratch(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  for (const auto& t : tables) {
    rename_columns(s, scratch, t);
    s.exec(t.create);
    add_missing_columns(s, t);
    for (const auto& ix : t.indexes) s.exec(ix);
  }
  s.commit();
  for (const auto& step : seeds) step(s);
  s.commit();
}

}  // namespace pellory::db
