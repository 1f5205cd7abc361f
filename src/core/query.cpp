/*
 * Builds and runs the SQL behind filtered, paged lists. A Query collects conditions and their
 * values in step, and from_where() and bind() replay them in the same order, so one filter serves
 * the count, the page, the sums and the per-day groups. Column names and expressions are pasted
 * into the SQL and must come from code, while days and the keyword travel as bound parameters.
 * list_records() ties this together: it narrows the base, computes totals from a copy of it, then
 * reads a page of records or of groups.
 */
#include "core/query.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/http/validate.h"
#include "core/text.h"

namespace pellory::query {

void Page::normalise() {
  if (page < 1) page = 1;
  if (page > http::kMaxPage) page = http::kMaxPage;
  if (size < 1) size = 1;
  if (size > MAX_SIZE) size = MAX_SIZE;
  // Lower-casing first lets "ASC" count as "asc"; an unknown word falls back to "desc".
  for (auto& c : order) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  order = order == "asc" ? "asc" : "desc";
  if (q) {
    q = text::trim(*q);
    // A blank keyword means no filter. Kept, it would become LIKE '%%', which drops rows whose
    // searched columns are all NULL.
    if (q->empty()) q.reset();
  }
}

Page page_params(const http::Request& req) {
  using http::Type;
  http::Field page = http::optional("page", Type::Int, 1);
  page.ge = 1;
  page.le = static_cast<double>(http::kMaxPage);
  http::Field size = http::optional("size", Type::Int, 50);
  size.ge = 1;
  size.le = static_cast<double>(MAX_SIZE);
  auto in = http::parse_query(req, {http::optional("from", Type::Day), http::optional("to", Type::Day),
                                    http::optional("q", Type::Str), page, size, http::optional("sort", Type::Str),
                                    http::optional("order", Type::Str, "desc")});
  Page p;
  p.day_from = in.opt_str("from");
  p.day_to = in.opt_str("to");
  p.q = in.opt_str("q");
  p.sort = in.opt_str("sort");
  p.page = in.i64("page");
  p.size = in.i64("size");
  p.order = in.str("order");
  // The parser has already bounded page and size, so what is left here is folding the order and
  // trimming the keyword.
  p.normalise();
  return p;
}

// The condition must hold exactly as many "?" as there are values, or the values of later
// conditions shift to the wrong places.
Query& Query::where(std::string condition, std::vector<Value> values) {
  conditions_.push_back(std::move(condition));
  for (auto& v : values) values_.push_back(std::move(v));
  return *this;
}

std::string Query::from_where() const {
  std::string sql = " FROM " + from_;
  // The brackets keep an OR inside one condition from escaping the ANDs, as in WHERE (day >= ?)
  // AND (a LIKE ? OR b LIKE ?).
  for (size_t i = 0; i < conditions_.size(); ++i) sql += (i ? " AND (" : " WHERE (") + conditions_[i] + ")";
  return sql;
}

// Further "?" of a statement must stand after from_where(), since numbering follows their position
// in the text. With three values bound, the result is 4.
int Query::bind(SQLite::Statement& st) const {
  int i = 1;
  for (const auto& v : values_) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          // bind() with an index alone binds NULL.
          if constexpr (std::is_same_v<T, std::nullptr_t>) st.bind(i);
          else if constexpr (std::is_same_v<T, long long>) st.bind(i, static_cast<int64_t>(x));
          else st.bind(i, x);
        },
        v);
    ++i;
  }
  return i;
}

void in_range(Query& q, const std::string& column, const Page& page) {
  if (page.day_from) q.where(column + " >= ?", {*page.day_from});
  if (page.day_to) q.where(column + " <= ?", {*page.day_to});
}

void keyword(Query& q, const std::vector<std::string>& columns, const Page& page) {
  // Without columns the condition would be an empty pair of brackets, which is not valid SQL.
  if (!page.q || columns.empty()) return;
  std::string cond;
  std::vector<Value> values;
  for (const auto& c : columns) {
    if (!cond.empty()) cond += " OR ";
    cond += c + " LIKE ?";
    values.emplace_back("%" + *page.q + "%");
  }
  q.where(cond, std::move(values));
}

std::string sorted_query(const std::map<std::string, std::string>& sortable, const Page& page,
                         const std::string& default_column, const std::string& tiebreak) {
  std::string column = default_column;
  if (page.sort) {
    // The requested name only selects an entry of the map and never enters the SQL itself.
    auto it = sortable.find(*page.sort);
    if (it != sortable.end()) column = it->second;
  }
  const std::string dir = page.order == "asc" ? " ASC" : " DESC";
  std::string sql = " ORDER BY " + column + dir;
  // Rows with equal sort values need a fixed order among themselves, or a record could show up on
  // two pages and another on none.
  if (!tiebreak.empty()) sql += ", " + tiebreak + dir;
  return sql;
}

json num(double v) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(v)) return 0;
  // 9e15 lies just under 2^53, up to which a double holds whole numbers exactly, and well within
  // long long. So 12.0 becomes 12, while 2.34567 goes on to be rounded to 2.346.
  if (std::floor(v) == v && std::fabs(v) < 9e15) return static_cast<long long>(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  double rounded = std::strtod(buf, nullptr);
  if (rounded == 0) return 0;  // no "-0.0" for a tiny negative remainder
  return rounded;
}

namespace {

// Integers pass through unchanged; reals go through num(), so a real sum that comes out whole is
// also shown as an integer.
json value_of(SQLite::Statement& st, int col) {
  auto c = st.getColumn(col);
  if (c.isNull()) return 0;
  if (c.isInteger()) return c.getInt64();
  return num(c.getDouble());
}

// Each piece starts with a comma, so the caller must select something before it. sums() puts a 0
// there and by_day() two columns, which is why they read their results from column 1 and column 2
// on. coalesce turns the NULL that sum() gives for no rows into 0.
std::string aggregate_list(const Sums& exprs) {
  std::string sql;
  for (const auto& [name, expr] : exprs) sql += ", coalesce(sum(" + expr + "), 0)";
  return sql;
}

}  // namespace

json sums(db::Session& s, const Query& q, const Sums& exprs) {
  json out = json::object();
  if (exprs.empty()) return out;
  auto st = s.prepare("SELECT 0" + aggregate_list(exprs) + q.from_where());
  q.bind(st);
  // An aggregate without GROUP BY yields exactly one row, even over an empty set, so a single step
  // is enough.
  st.executeStep();
  for (size_t i = 0; i < exprs.size(); ++i) out[exprs[i].first] = value_of(st, static_cast<int>(i) + 1);
  return out;
}

json by_day(db::Session& s, const Query& q, const std::string& day_column, const Sums& exprs) {
  auto st = s.prepare("SELECT " + day_column + ", count(*)" + aggregate_list(exprs) + q.from_where() +
                      " GROUP BY " + day_column + " ORDER BY " + day_column + " DESC");
  q.bind(st);
  json out = json::array();
  while (st.executeStep()) {
    // Records without a day form a group of their own, reported with a null day.
    json day = {{"day", st.getColumn(0).isNull() ? json(nullptr) : json(st.getColumn(0).getString())},
                {"count", st.getColumn(1).getInt64()}};
    for (size_t i = 0; i < exprs.size(); ++i) day[exprs[i].first] = value_of(st, static_cast<int>(i) + 2);
    out.push_back(std::move(day));
  }
  return out;
}

std::pair<json, long long> paginate(db::Session& s, const Query& q, const std::string& select,
                                    const std::string& order_by, const Page& page,
                                    const std::function<json(SQLite::Statement&)>& row) {
  // The total is counted without the page limit, so a page past the end returns no rows but still
  // the right total.
  auto count = s.prepare("SELECT count(*)" + q.from_where());
  q.bind(count);
  count.executeStep();
  long long total = count.getColumn(0).getInt64();

  auto st = s.prepare("SELECT " + select + q.from_where() + order_by + " LIMIT ? OFFSET ?");
  // LIMIT and OFFSET take the two parameters after the filter's. Page 3 at size 50 skips (3 - 1) *
  // 50 = 100 rows.
  int next = q.bind(st);
  st.bind(next, static_cast<int64_t>(page.size));
  st.bind(next + 1, static_cast<int64_t>(page.offset()));
  json rows = json::array();
  while (st.executeStep()) rows.push_back(row(st));
  return {std::move(rows), total};
}

namespace {

// Unlike value_of(), this keeps NULL and does not round. grouped_page() compares key values read
// here with the database again, so they must stay exact.
json read_column(SQLite::Statement& st, int col) {
  auto c = st.getColumn(col);
  if (c.isNull()) return nullptr;
  if (c.isInteger()) return c.getInt64();
  if (c.isFloat()) return c.getDouble();
  return c.getString();
}

std::string select_list(const std::vector<Column>& columns) {
  std::string sql;
  for (const auto& c : columns) sql += (sql.empty() ? "" : ", ") + c.expr;
  return sql;
}

json read_record(SQLite::Statement& st, const std::vector<Column>& columns, int first) {
  json row = json::object();
  for (size_t i = 0; i < columns.size(); ++i) row[columns[i].name] = read_column(st, first + static_cast<int>(i));
  return row;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string sql;
  for (const auto& p : parts) sql += (sql.empty() ? "" : ", ") + p;
  return sql;
}

// A page of groups: the key tuples of the page, then every record of those groups.
std::pair<json, long long> grouped_page(db::Session& s, const RecordList& list, const Query& q, const Page& page) {
  const Grouping& g = *list.grouping;
  const std::string keys = joined(g.keys);
  // The inner query gives one row per distinct key tuple, so the outer count is the number of
  // groups, not of records.
  auto count = s.prepare("SELECT count(*) FROM (SELECT 1" + q.from_where() + " GROUP BY " + keys + ")");
  q.bind(count);
  count.executeStep();
  long long total = count.getColumn(0).getInt64();

  auto st = s.prepare("SELECT " + keys + q.from_where() + " GROUP BY " + keys + " ORDER BY " + g.order +
                      " LIMIT ? OFFSET ?");
  int next = q.bind(st);
  st.bind(next, static_cast<int64_t>(page.size));
  st.bind(next + 1, static_cast<int64_t>(page.offset()));
  std::vector<std::vector<json>> groups;
  while (st.executeStep()) {
    std::vector<json> key;
    for (size_t i = 0; i < g.keys.size(); ++i) key.push_back(read_column(st, static_cast<int>(i)));
    groups.push_back(std::move(key));
  }
  json data = json::array();
  for (const auto& key : groups) {
    // A fresh copy per group: key conditions added to q itself would pile up and match nothing
    // from the second group on.
    Query members = q;
    for (size_t i = 0; i < g.keys.size(); ++i) {
      const json& v = key[i];
      // "= NULL" is never true in SQL, so a NULL key needs its own test.
      if (v.is_null()) members.where(g.keys[i] + " IS NULL");
      else if (v.is_number_integer()) members.where(g.keys[i] + " = ?", {v.get<long long>()});
      else if (v.is_number()) members.where(g.keys[i] + " = ?", {v.get<double>()});
      else members.where(g.keys[i] + " = ?", {v.get<std::string>()});
    }
    auto rows_st = s.prepare("SELECT " + select_list(list.columns) + members.from_where() + " ORDER BY " + g.rows_order);
    members.bind(rows_st);
    json rows = json::array();
    while (rows_st.executeStep()) {
      json row = read_record(rows_st, list.columns, 0);
      if (list.shape) list.shape(row);
      rows.push_back(std::move(row));
    }
    // The element is built only once the group's records are complete. One further statement runs
    // per group, so the number of these is bounded by the page size.
    data.push_back(g.shape(s, key, std::move(rows)));
  }
  return {std::move(data), total};
}

}  // namespace

json list_records(db::Session& s, const RecordList& list, Query base, const Page& page) {
  in_range(base, list.day_column, page);
  keyword(base, list.keywords, page);
  // Copied after the range and keyword are added, so totals follow the same filter, and before
  // summed_only, so the listed records still include the rows that are not counted.
  Query summed = base;
  if (list.summed_only) list.summed_only(summed);
  json summary = sums(s, summed, list.summary);
  json days = by_day(s, summed, list.day_column, list.day_sums);
  // Runs after the SQL sums because it adds its own members to the finished summary and days.
  if (list.computed) list.computed(s, summed, summary, days);
  if (list.grouping) {
    // Groups come in the order the grouping declares; the request's sort and order have no effect
    // on this branch.
    auto [data, total] = grouped_page(s, list, base, page);
    return answer(std::move(data), total, page, std::move(summary), std::move(days));
  }
  auto [data, total] = paginate(s, base, select_list(list.columns),
                                sorted_query(list.sortable, page, list.default_sort, list.tiebreak), page,
                                [&list](SQLite::Statement& st) {
                                  json row = read_record(st, list.columns, 0);
                                  if (list.shape) list.shape(row);
                                  return row;
                                });
  return answer(std::move(data), total, page, std::move(summary), std::move(days));
}

json answer(json data, long long total, const Page& page, json summary, json days) {
  return {{"code", 200},     {"data", std::move(data)},       {"total", total},        {"page", page.page},
          {"size", page.size}, {"summary", std::move(summary)}, {"days", std::move(days)}};
}

}  // namespace pellory::query
