// The steps that turn a file of an earlier version into the current form: the department rebuild of the container
// accounts, the added columns with their repairs, the re-keying of accounts by container, and the container lines
// whose product became optional. Each step reads first and does nothing on a current file; each runs in one
// transaction of the caller's writing session and commits it.
#pragma once

#include <string>
#include <vector>

#include "core/db/schema.h"

namespace pellory::db::upgrade {

// What the older file looks like, read before anything renames or creates a table.
struct Survey {
  bool department_rebuild = false;  // step 1: accounts keyed by container, without departments
  bool rekey_containers = false;    // step 4: accounts still keyed by product (or an interrupted re-keying)
  bool container_lines = false;     // step 5: lines with a required product, or an interrupted copy
};

Survey survey(Session& s);

const Table& declared(const std::vector<Table>& tables, const std::string& name);

// Step 1: container accounts gain their department.
void rebuild_departments(Session& s, const std::vector<Table>& tables);
// Step 3: every missing listed column, then the repairs that belong to them.
void add_columns(Session& s, const std::vector<Table>& tables, const UpgradeHooks& hooks);
// Whether any listed column is missing (step 3 has work).
bool columns_missing(Session& s, const std::vector<Table>& tables);
// Step 4: accounts kept per container instead of per product, recounted from their lines.
void rekey_containers(Session& s, const std::vector<Table>& tables, const UpgradeHooks& hooks);
// Step 5: container lines without a required product.
void free_line_product(Session& s, const std::vector<Table>& tables);

}  // namespace pellory::db::upgrade
