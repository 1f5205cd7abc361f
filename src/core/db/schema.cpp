#include "core/db/schema.h"

namespace pellory::db {

bool empty(Session& s, const std::string& table) {
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM " + table + ")");
  q.executeStep();
  return q.getColumn(0).getInt() == 0;
}

void init(const std::vector<Table>& tables, const std::vector<SeedStep>& seeds) {
  Session s = Session::writer();
  for (const auto& t : tables) {
    s.exec(t.create);
    for (const auto& ix : t.indexes) s.exec(ix);
  }
  s.commit();
  for (const auto& step : seeds) step(s);
  s.commit();
}

}  // namespace pellory::db
