// What a database file holds right now (tables, columns, indexes, triggers), read for the start-up's upgrade.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/db.h"

namespace pellory::db::catalog {

struct Column {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;  // as written in the declaration
};

bool has_table(Session& s, const std::string& table);
// The columns in table order; empty when the table does not exist.
std::vector<Column> columns(Session& s, const std::string& table);
std::set<std::string> column_names(Session& s, const std::string& table);
// Names of every index and trigger in the file.
std::set<std::string> index_and_trigger_names(Session& s);
// The named indexes of a table (not the automatic ones of its constraints).
std::vector<std::string> named_indexes(Session& s, const std::string& table);

// The parts of a CREATE TABLE text's column list ("name VARCHAR(30) NOT NULL", "CONSTRAINT ..."), split at its
// top-level commas.
std::vector<std::string> column_parts(const std::string& create);
// The definition of `column` in a CREATE TABLE text ("INTEGER NOT NULL DEFAULT 0"); empty when not declared.
std::string definition_of(const std::string& create, const std::string& column);
// The object name of a CREATE INDEX / CREATE TRIGGER text.
std::string object_name(const std::string& create);

}  // namespace pellory::db::catalog
