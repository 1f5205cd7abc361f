// Reads and writes the labor endpoints share: workers, the rounding setting, a day's stints and the stint JSON.
#include "core/db/columns.h"
#include "core/errors.h"
#include "core/services/wages.h"
#include "core/text.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::json;

// Returns disabled workers too, so callers have to look at the active flag themselves. A NULL
// price reads as 0 and a NULL active as enabled.
std::optional<Worker> worker_if_any(db::Session& s, long long id) {
  auto q = s.prepare("SELECT id, name, coalesce(hour_price, 0), coalesce(active, 1) FROM worker WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  return Worker{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                q.getColumn(3).getInt64() != 0};
}

// For callers that cannot go on without the worker: a missing id becomes a 404 refusal.
Worker find_worker(db::Session& s, long long id) {
  auto w = worker_if_any(s, id);
  if (!w) throw Refusal(404, "人员不存在");
  return *w;
}

RoundMode current_mode(db::Session& s) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = 'labor_round'");
  std::optional<std::string> stored;
  // No row and a NULL value both leave stored empty, which round_mode() turns into Half.
  if (q.executeStep() && !q.isColumnNull(0)) stored = q.getColumn(0).getString();
  return round_mode(stored);
}

// Open stints are included, with clock_out left empty. Callers that compare neighbours rely on the
// order by clock_in, with id settling equal starts.
std::vector<Span> live_stints(db::Session& s, long long worker_id, const std::string& day) {
  auto q = s.prepare(
      "SELECT id, clock_in, clock_out FROM work_log WHERE worker_id = ? AND day = ? AND coalesce(void, 0) = 0 "
      "ORDER BY clock_in, id");
  q.bind(1, static_cast<int64_t>(worker_id));
  q.bind(2, day);
  std::vector<Span> out;
  while (q.executeStep()) {
    Span sp{q.getColumn(0).getInt64(), q.getColumn(1).getString(), std::nullopt};
    if (!q.isColumnNull(2)) sp.clock_out = q.getColumn(2).getString();
    out.push_back(std::move(sp));
  }
  return out;
}

// Judges the day as session s sees it and writes nothing, so the check and the write that follows
// belong in the same writer session; otherwise another stint could be added in between.
void check_overlap(db::Session& s, const Worker& w, const std::string& day, const Span& proposed,
                   std::optional<long long> skip) {
  if (auto refusal = overlap_refusal(w.name, live_stints(s, w.id, day), proposed, skip)) throw Refusal(400, *refusal);
}

// Applies the rounding setting in force now, so recomputing an old stint can change its hours if
// the setting has changed since. An open stint gives 0 without reading the setting.
double recompute(db::Session& s, const std::string& clock_in, const std::optional<std::string>& clock_out) {
  return clock_out ? stint_hours(clock_in, clock_out, current_mode(s)) : 0;
}

// The order fixes the column positions that read_stint() and stint_json() read by. hours is cast
// to REAL and the price defaults to 0, so shape_stint() finds numbers in both. wage is a constant
// 0 here to hold its place until shape_stint() fills it, and created_at is cut to 16 characters,
// which drops the seconds.
const std::vector<query::Column>& stint_columns() {
  static const std::vector<query::Column> columns = {
      {"id", "l.id"},
      {"worker_id", "l.worker_id"},
      {"worker_name", "coalesce(w.name, '(已删除)')"},
      {"day", "l.day"},
      {"clock_in", "l.clock_in"},
      {"clock_out", "l.clock_out"},
      {"hours", "CAST(coalesce(l.hours, 0) AS REAL)"},
      {"hour_price", "coalesce(l.hour_price, 0)"},
      {"wage", "0"},
      {"content", "l.content"},
      {"remark", "l.remark"},
      {"void", "coalesce(l.void, 0)"},
      {"void_by", "l.void_by"},
      {"created_by", "l.created_by"},
      {"created_at", "coalesce(substr(l.created_at, 1, 16), '')"},
  };
  return columns;
}

// Needs clock_out, hours and hour_price in the row already. The wage is worked out from the price
// stored on the stint, not the worker's current one, and is 0 while the stint is open.
void shape_stint(json& row) {
  row["wage"] = row["clock_out"].is_null()
                    ? 0
                    : services::stint_wage(row["hours"].get<double>(), row["hour_price"].get<long long>());
}

// Finds voided stints as well. The values are typed the same way as in read_stint(), so a single
// stint and a listed one have the same base fields; conflict and segment marks are not added here.
json stint_json(db::Session& s, long long id) {
  std::string select;
  for (const auto& c : stint_columns()) select += (select.empty() ? "" : ", ") + c.expr;
  auto q = s.prepare("SELECT " + select + " FROM " + kStintFrom + " WHERE l.id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw Refusal(404, "工时记录不存在");
  json row = json::object();
  const auto& columns = stint_columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const int col = static_cast<int>(i);
    auto c = q.getColumn(col);
    if (c.isNull()) row[columns[i].name] = nullptr;
    else if (c.isInteger()) row[columns[i].name] = c.getInt64();
    else if (c.isFloat()) row[columns[i].name] = c.getDouble();
    else row[columns[i].name] = c.getString();
  }
  shape_stint(row);
  return row;
}

// Absent, empty and all-blank text come out alike as no value.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string t = text::trim(*raw);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace pellory::modules::labor
