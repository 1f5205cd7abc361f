// Record lists: one protocol for every list of documents and ledger lines (date range, keyword, sort, pages,
// totals and per-day subtotals of the whole filtered set). Four queries per request, whatever the set's size.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/http/request.h"

namespace pellory::query {

using json = nlohmann::ordered_json;
inline constexpr long long MAX_SIZE = 200;

struct Page {
  std::optional<std::string> day_from, day_to, q, sort;
  long long page = 1;
  long long size = 50;
  std::string order = "desc";
  long long offset() const { return (page - 1) * size; }
  // Brings a Page built by other code into range: page 1..1,000,000, size 1..200, order asc/desc, q trimmed.
  void normalise();
};

// The Page of a request's query string; page outside 1..1,000,000 or size outside 1..200 is a 422.
Page page_params(const http::Request& req);

using Value = std::variant<std::nullptr_t, long long, double, std::string>;

// A filtered base: the FROM part and the conditions, each with its bound values.
class Query {
 public:
  explicit Query(std::string from) : from_(std::move(from)) {}
  Query& where(std::string condition, std::vector<Value> values = {});
  // "FROM ... WHERE ..." (no WHERE when there are no conditions).
  std::string from_where() const;
  // Binds the conditions' values from parameter 1 on; returns the next free index.
  int bind(SQLite::Statement& st) const;

 private:
  std::string from_;
  std::vector<std::string> conditions_;
  std::vector<Value> values_;
};

// column ≥ from and column ≤ to, for the bounds given (days compare as text).
void in_range(Query& q, const std::string& column, const Page& page);
// At least one of the text columns contains the keyword (LIKE, bound as a parameter).
void keyword(Query& q, const std::vector<std::string>& columns, const Page& page);
// "ORDER BY <sort column or default> <dir>[, <tiebreak> <dir>]"; an unknown sort name uses the default.
std::string sorted_query(const std::map<std::string, std::string>& sortable, const Page& page,
                         const std::string& default_column, const std::string& tiebreak = "");

using Sums = std::vector<std::pair<std::string, std::string>>;  // name → SQL expression

// One aggregate row over the filtered set; an empty set gives 0 for every name.
json sums(db::Session& s, const Query& q, const Sums& exprs);
// Per day, newest first: {"day", "count", name: sum, ...}.
json by_day(db::Session& s, const Query& q, const std::string& day_column, const Sums& exprs);
// The page of records (`select` columns, `order_by` from sorted_query) and the filtered total.
std::pair<json, long long> paginate(db::Session& s, const Query& q, const std::string& select,
                                    const std::string& order_by, const Page& page,
                                    const std::function<json(SQLite::Statement&)>& row);
// {"code": 200, "data", "total", "page", "size", "summary", "days"}.
json answer(json data, long long total, const Page& page, json summary, json days);

// A number for summary and days: whole values as integers, others rounded to 3 decimals.
json num(double v);

// A selected column: the SQL expression, and the member name it is read into (by its stored type: integer, real,
// text or null).
struct Column {
  std::string name;
  std::string expr;
};

// Grouped paging: the filtered records are grouped by `keys` (SQL expressions), the page is a page of groups in
// `order` (over the key expressions), `total` counts groups, and `shape` builds each group's element from its
// key values (in `keys` order) and its records (read with the list's columns, in `rows_order` within a group).
struct Grouping {
  std::vector<std::string> keys;
  std::string order;
  std::string rows_order;
  std::function<json(db::Session&, const std::vector<json>& key, json rows)> shape;
};

// One record list as an endpoint declares it. The endpoint builds the base query with its own conditions
// (filters of its query string, live records only); the list adds the date range, the keyword, the sums and the
// page, and answers in the record-list envelope.
struct RecordList {
  std::string day_column;                       // the business day: date range and per-day groups
  std::vector<std::string> keywords;            // columns searched by `q`
  std::map<std::string, std::string> sortable;  // `sort` names → columns
  std::string default_sort;
  std::string tiebreak;                         // second order key, as a rule the id
  Sums summary;                                 // `summary` members, summed in SQL
  Sums day_sums;                                // per-day members of `days`, summed in SQL
  std::vector<Column> columns;                  // the members of each record
  // Conditions that apply to the summed set only (`summary` and `days`), for lists whose records include rows
  // that are not counted (voided orders).
  std::function<void(Query&)> summed_only;
  // Sums computed in code over the summed set (amounts from the receivable replay, rates), added to `summary`
  // and `days`.
  std::function<void(db::Session&, const Query& summed, json& summary, json& days)> computed;
  // Touches up each record after it is read (derived members).
  std::function<void(json& record)> shape;
  std::optional<Grouping> grouping;
};

// Runs a declared record list over `base` for the request's page.
json list_records(db::Session& s, const RecordList& list, Query base, const Page& page);

}  // namespace pellory::query
