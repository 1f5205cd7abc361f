// JSON values to and from statements: nullable columns as JSON (null stays null), JSON values as parameters.
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace pellory::db {

inline nlohmann::ordered_json text_or_null(SQLite::Statement& q, int col) {
  return q.isColumnNull(col) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(q.getColumn(col).getString());
}

inline nlohmann::ordered_json int_or_null(SQLite::Statement& q, int col) {
  return q.isColumnNull(col) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(q.getColumn(col).getInt64());
}

// Binds a JSON text, whole number or real; anything else binds NULL.
inline void bind_json(SQLite::Statement& q, int i, const nlohmann::ordered_json& v) {
  if (v.is_string()) q.bind(i, v.get<std::string>());
  else if (v.is_number_integer()) q.bind(i, static_cast<int64_t>(v.get<long long>()));
  else if (v.is_number()) q.bind(i, v.get<double>());
  else q.bind(i);
}

}  // namespace pellory::db
