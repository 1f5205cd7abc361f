// How a module declares its tables, and the bootstrap that creates what is missing and seeds an empty database.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace pellory::db {

struct Table {
  std::string name;
  std::string create;                // CREATE TABLE IF NOT EXISTS ...
  std::vector<std::string> indexes;  // CREATE [UNIQUE] INDEX IF NOT EXISTS ...
  // Columns a file written by an older version may lack, as {name, definition}; added at start-up when missing.
  std::vector<std::pair<std::string, std::string>> added_columns = {};
};

// One seeding step; it checks its own condition (e.g. "no account at all") before adding rows.
using SeedStep = std::function<void(Session&)>;

// Creates missing tables and indexes, then runs the seed steps in one unit of work. Safe to run again. A file from
// an earlier build first gets its renamed columns (from an explicit list) and its added columns.
void init(const std::vector<Table>& tables, const std::vector<SeedStep>& seeds);

// Whether a table holds no row.
bool empty(Session& s, const std::string& table);

}  // namespace pellory::db
