/*
 * Reads the file's present layout from SQLite's own catalog, and takes declaration texts apart by
 * scanning characters. The catalog queries run on the caller's session, so they also see what its
 * open transaction has changed. The text functions touch no database: definition_of searches the
 * parts that column_parts splits off.
 */
#include "core/db/catalog.h"

#include <cctype>

namespace pellory::db::catalog {

bool has_table(Session& s, const std::string& table) {
  auto q = s.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?)");
  q.bind(1, table);
  q.executeStep();
  return q.getColumn(0).getInt() != 0;
}

std::vector<Column> columns(Session& s, const std::string& table) {
  std::vector<Column> out;
  auto q = s.prepare("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.executeStep()) {
    Column c{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0, std::nullopt};
    // A column declared without a default reads NULL here and stays nullopt.
    if (!q.isColumnNull(3)) c.default_value = q.getColumn(3).getString();
    out.push_back(std::move(c));
  }
  return out;
}

std::set<std::string> column_names(Session& s, const std::string& table) {
  std::set<std::string> out;
  for (auto& c : columns(s, table)) out.insert(std::move(c.name));
  return out;
}

std::set<std::string> index_and_trigger_names(Session& s) {
  std::set<std::string> out;
  auto q = s.prepare("SELECT name FROM sqlite_master WHERE type IN ('index', 'trigger')");
  while (q.executeStep()) out.insert(q.getColumn(0).getString());
  return out;
}

std::vector<std::string> named_indexes(Session& s, const std::string& table) {
  std::vector<std::string> out;
  // SQLite keeps no SQL text for the indexes it makes for UNIQUE and PRIMARY KEY constraints, and
  // it refuses to drop them.
  auto q = s.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL");
  q.bind(1, table);
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

namespace {

std::string trimmed(const std::string& t) {
  size_t b = t.find_first_not_of(" \t\n"), e = t.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::string> column_parts(const std::string& create) {
  std::vector<std::string> parts;
  size_t open = create.find('(');
  if (open == std::string::npos) return parts;
  // Counts the parentheses open inside the list, so the comma in "DECIMAL(10, 2)" does not split,
  // and a ")" at depth 0 ends the list.
  int depth = 0;
  char quote = 0;
  std::string cur;
  for (size_t i = open + 1; i < create.size(); ++i) {
    char c = create[i];
    if (quote) {
      // A doubled quote, as in 'it''s', closes and reopens at once, so the text between stays
      // quoted.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(trimmed(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last part has no comma after it; an empty list yields one empty part.
  parts.push_back(trimmed(cur));
  return parts;
}

namespace {

std::string unquoted(const std::string& name) {
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '`') && name.back() == name.front())
    return name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

std::string definition_of(const std::string& create, const std::string& column) {
  for (const auto& part : column_parts(create)) {
    size_t space = part.find(' ');
    // The first space ends the name: `"spec" VARCHAR(30) NOT NULL` matches spec and gives
    // "VARCHAR(30) NOT NULL".
    if (space != std::string::npos && unquoted(part.substr(0, space)) == column) return trimmed(part.substr(space));
  }
  return "";
}

std::string object_name(const std::string& create) {
  size_t at = create.find("EXISTS ");
  if (at == std::string::npos) return "";
  // Skips the 7 characters of "EXISTS ", so "CREATE INDEX IF NOT EXISTS ix_a ON t (x)" gives
  // "ix_a"; a text without IF NOT EXISTS gives an empty name.
  at += 7;
  size_t end = at;
  while (end < create.size() && (std::isalnum(static_cast<unsigned char>(create[end])) || create[end] == '_')) ++end;
  return create.substr(at, end - at);
}

}  // namespace pellory::db::catalog
