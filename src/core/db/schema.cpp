#include "core/db/schema.h"

#include <set>

namespace pellory::db {

namespace {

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
