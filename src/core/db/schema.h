// How a module declares its tables, and the bootstrap that brings a file of any earlier version up to date,
// creates what is missing and seeds an empty database.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace pellory::db {

struct Table {
  std::string name;
  std::string create;  // CREATE TABLE IF NOT EXISTS ...
  // CREATE [UNIQUE] INDEX IF NOT EXISTS ... and CREATE TRIGGER IF NOT EXISTS ..., made once every table has all
  // its columns.
  std::vector<std::string> indexes;
  // Columns a file of an earlier version may lack, in the order they are added. Each is added with its definition
  // in `create`, so an upgraded table reads like a new one. Columns are only ever added, never dropped.
  std::vector<std::string> added_columns = {};
};

// One seeding step; it checks its own condition (e.g. "no account at all") before adding rows.
using SeedStep = std::function<void(Session&)>;

// What upgrading an older file needs from the layers above the database.
struct UpgradeHooks {
  // Replays one container account (customer, container, department) from its lines.
  std::function<void(Session&, long long customer_id, const std::string& container, long long dept_id)> recount_account;
  // Whether a stored password hash belongs to one of the initial passwords.
  std::function<bool(const std::string& hash)> initial_password;
};

// A stage of the start-up that failed; nothing of that stage was kept. `step` names it for the user.
struct StepError : std::runtime_error {
  StepError(std::string step, const std::string& reason) : std::runtime_error(reason), step(std::move(step)) {}
  std::string step;  // "步骤 1", "步骤 3", "步骤 4", "步骤 5" or "索引"
};

// Whether the file holds any table at all (false for a new file).
bool has_tables();
// Whether an existing file needs any work at start-up: a rebuild or re-keying, a missing table, column, index or
// trigger, or a left-over of an interrupted run. Only reads.
bool needs_work(const std::vector<Table>& tables);

// Brings the file up to date and seeds it, stage by stage; each stage reads first and writes only what is missing,
// in transactions that are whole or absent, so a current file passes unchanged and a start stopped anywhere is
// completed by the next one. Throws StepError.
void init(const std::vector<Table>& tables, const std::vector<SeedStep>& seeds, const UpgradeHooks& hooks = {});

// Whether a table holds no row.
bool empty(Session& s, const std::string& table);

}  // namespace pellory::db
