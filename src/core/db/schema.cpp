#include "core/db/schema.h"

#include <set>

namespace pellory::db {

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

std::set<std::string> columns_of(Session& s, const std::string& table) {
  std::set<std::string> have;
  auto q = s.prepare("SELECT name FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.executeStep()) have.insert(q.getColumn(0).getString());
  return have;
}

// Renamed in place, so the values stay; SQLite rewrites the indexes and triggers that use the column.
void rename_columns(Session& s) {
  for (const auto& r : kRenamedColumns) {
    const std::set<std::string> have = columns_of(s, r.table);
    if (have.count(r.from) && !have.count(r.to))
      s.exec(std::string("ALTER TABLE ") + r.table + " RENAME COLUMN " + r.from + " TO " + r.to);
  }
}

void add_missing_columns(Session& s, const Table& t) {
  if (t.added_columns.empty()) return;
  const std::set<std::string> have = columns_of(s, t.name);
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
  rename_columns(s);
  for (const auto& t : tables) {
    s.exec(t.create);
    add_missing_columns(s, t);
    for (const auto& ix : t.indexes) s.exec(ix);
  }
  s.commit();
  for (const auto& step : seeds) step(s);
  s.commit();
}

}  // namespace pellory::db
