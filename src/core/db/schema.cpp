#include "core/db/schema.h"

#include <set>

#include "core/db/catalog.h"
#include "core/db/upgrade.h"
#include "core/log.h"

namespace pellory::db {

namespace {

// Each step that changes the file says so first, so a support log shows how far an upgrade came.
void working_on(const char* step) { log::get()->info(std::string("数据库升级：") + step); }

// Runs one stage; whatever it throws becomes the stage's StepError, and its open transaction is rolled back with
// the session.
template <class F>
auto stage(const char* step, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const StepError&) {
    throw;
  } catch (const std::exception& e) {
    throw StepError(step, e.what());
  }
}

std::vector<const Table*> missing_tables(Session& s, const std::vector<Table>& tables) {
  std::vector<const Table*> out;
  for (const auto& t : tables)
    if (!catalog::has_table(s, t.name)) out.push_back(&t);
  return out;
}

std::vector<const std::string*> missing_indexes(Session& s, const std::vector<Table>& tables) {
  const std::set<std::string> have = catalog::index_and_trigger_names(s);
  std::vector<const std::string*> out;
  for (const auto& t : tables)
    for (const auto& ix : t.indexes)
      if (!have.count(catalog::object_name(ix))) out.push_back(&ix);
  return out;
}

// Stage 1: what the file looks like, then step 1 (it must run before any table is created).
upgrade::Survey survey_and_rebuild_departments(Session& s, const std::vector<Table>& tables) {
  const upgrade::Survey found = upgrade::survey(s);
  if (found.department_rebuild) stage("步骤 1", [&] {
      working_on("步骤 1");
      upgrade::rebuild_departments(s, tables);
    });
  return found;
}

// Stage 2: the tables a file lacks; existing tables are left as they are.
void create_missing_tables(Session& s, const std::vector<Table>& tables) {
  stage("建表", [&] {
    const auto missing = missing_tables(s, tables);
    if (missing.empty()) return;
    for (const Table* t : missing) s.exec(t->create);
    s.commit();
  });
}

// Stage 3: the columns added since a file was written, with their repairs.
void add_missing_columns(Session& s, const std::vector<Table>& tables, const UpgradeHooks& hooks) {
  stage("步骤 3", [&] {
    if (upgrade::columns_missing(s, tables)) working_on("步骤 3");
    upgrade::add_columns(s, tables, hooks);
  });
}

// Stage 4: the container accounts re-keyed by container, and the lines freed of their required product.
void rekey_and_free_lines(Session& s, const std::vector<Table>& tables, const upgrade::Survey& found,
                          const UpgradeHooks& hooks) {
  if (found.rekey_containers) stage("步骤 4", [&] {
      working_on("步骤 4");
      upgrade::rekey_containers(s, tables, hooks);
    });
  if (found.container_lines) stage("步骤 5", [&] {
      working_on("步骤 5");
      upgrade::free_line_product(s, tables);
    });
}

// Stage 5: every declared index and trigger, once every table has its columns.
void create_indexes_and_triggers(Session& s, const std::vector<Table>& tables) {
  stage("索引", [&] {
    const auto missing = missing_indexes(s, tables);
    if (missing.empty()) return;
    working_on("索引");
    for (const std::string* ix : missing) s.exec(*ix);
    s.commit();
  });
}

// Stage 6: the seed steps, in their order (the receivable store's last).
void seed(Session& s, const std::vector<SeedStep>& seeds) {
  stage("初始数据", [&] {
    for (const auto& step : seeds) step(s);
    s.commit();
  });
}

}  // namespace

bool has_tables() {
  Session s = Session::reader();
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table')");
  q.executeStep();
  return q.getColumn(0).getInt() != 0;
}

bool needs_work(const std::vector<Table>& tables) {
  Session s = Session::reader();
  const upgrade::Survey found = upgrade::survey(s);
  return found.department_rebuild || found.rekey_containers || found.container_lines ||
         !missing_tables(s, tables).empty() || upgrade::columns_missing(s, tables) ||
         !missing_indexes(s, tables).empty();
}

void init(const std::vector<Table>& tables, const std::vector<SeedStep>& seeds, const UpgradeHooks& hooks) {
  Session s = Session::writer();
  const upgrade::Survey found = survey_and_rebuild_departments(s, tables);
  create_missing_tables(s, tables);
  add_missing_columns(s, tables, hooks);
  rekey_and_free_lines(s, tables, found, hooks);
  create_indexes_and_triggers(s, tables);
  seed(s, seeds);
}

bool empty(Session& s, const std::string& table) {
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM " + table + ")");
  q.executeStep();
  return q.getColumn(0).getInt() == 0;
}

}  // namespace pellory::db
