// The work-log list (plain or grouped by worker and day), overlapping pairs, voids and today's board.
#include <map>
#include <set>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/services/voiding.h"
#include "core/services/wages.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// An open stint counts as zero hours whatever its hours column holds.
const std::string kClosedHours = "CASE WHEN l.clock_out IS NOT NULL THEN l.hours ELSE 0 END";
// Yields whole wage units, not money. Sums stay in units, and WageSum turns them into an amount
// once at the end, so rounding does not pile up row by row.
const std::string kClosedWage =
    "CASE WHEN l.clock_out IS NOT NULL THEN " + sv::wage_units_sql("l.hours", "l.hour_price") + " ELSE 0 END";

// The select order is the order of stint_columns(), and read_stint() maps values back by position.
// Both must keep using that one list.
std::string select_list() {
  std::string select;
  for (const auto& c : stint_columns()) select += (select.empty() ? "" : ", ") + c.expr;
  return select;
}

// Expects a row selected with select_list(). The SQLite type of each value decides its JSON type,
// and NULL stays null, which is how later code recognises an open stint.
json read_stint(SQLite::Statement& q) {
  json row = json::object();
  const auto& columns = stint_columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    auto c = q.getColumn(static_cast<int>(i));
    if (c.isNull()) row[columns[i].name] = nullptr;
    else if (c.isInteger()) row[columns[i].name] = c.getInt64();
    else if (c.isFloat()) row[columns[i].name] = c.getDouble();
    else row[columns[i].name] = c.getString();
  }
  // Runs after the loop because it works out the wage from the clock_out, hours and hour_price
  // just read.
  shape_stint(row);
  return row;
}

// Ids of the stints that overlap a neighbour among all live stints of a worker's day.
std::set<long long> conflicting(db::Session& s, long long worker_id, const std::string& day) {
  // Relies on live_stints() returning the day sorted by clock_in, which makes spans[i - 1] and
  // spans[i] neighbours in time. Voided stints are not in the list.
  const auto spans = live_stints(s, worker_id, day);
  std::set<long long> out;
  for (size_t i = 1; i < spans.size(); ++i)
    if (overlap_minutes(spans[i - 1], spans[i]) > 0) {
      // Both sides of a pair are marked, and the set keeps one entry for a stint that collides
      // with the one before it and the one after.
      out.insert(spans[i - 1].id);
      out.insert(spans[i].id);
    }
  return out;
}

using DayKey = std::pair<long long, std::string>;

// Conflict flags on listed stints, read once per worker and day.
void flag_conflicts(db::Session& s, json& stints, std::map<DayKey, std::set<long long>>& cache) {
  // The flag comes from the worker's whole live day, not from the listed rows, so a stint is
  // flagged even when the one it collides with is on another page or filtered out. A voided stint
  // gets false, since live_stints() leaves it out. The caller owns the cache and can pass it to
  // several calls in one request.
  for (auto& st : stints) {
    DayKey key{st["worker_id"].get<long long>(), st["day"].get<std::string>()};
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, conflicting(s, key.first, key.second)).first;
    st["conflict"] = it->second.count(st["id"].get<long long>()) > 0;
  }
}

// seg/segs on the page's stints of a worker's day that has two or more stints in the filtered set.
void number_segments(db::Session& s, json& rows, const query::Query& filtered) {
  // First pass: collect the ordered stint ids of each worker's day that appears in rows. Second
  // pass: look up each row's place in that list. A day with three stints in the filtered set, of
  // which the page shows just the last, gives that row seg 3 and segs 3.
  std::map<DayKey, std::vector<long long>> members;
  for (auto& row : rows) {
    DayKey key{row["worker_id"].get<long long>(), row["day"].get<std::string>()};
    // One query per worker and day, however many of its stints are on the page.
    if (members.count(key)) continue;
    // A fresh copy for each key. Adding the condition to a shared query would pile up the days and
    // match nothing from the second one on.
    query::Query q = filtered;
    q.where("l.worker_id = ? AND l.day = ?", {key.first, key.second});
    auto st = s.prepare("SELECT l.id" + q.from_where() + " ORDER BY l.clock_in, l.id");
    q.bind(st);
    auto& ids = members[key];
    while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
  }
  for (auto& row : rows) {
    const auto& ids = members[{row["worker_id"].get<long long>(), row["day"].get<std::string>()}];
    // A lone stint gets no seg or segs key at all, so readers must treat both as optional.
    if (ids.size() < 2) continue;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == row["id"].get<long long>()) {
        row["seg"] = static_cast<long long>(i + 1);
        row["segs"] = static_cast<long long>(ids.size());
      }
  }
}

// The people of each day of the summed set, and the day's open stints.
void day_people(db::Session& s, const query::Query& live, json& days) {
  // The column positions read below follow this select list. count(*) includes open stints, so
  // segs may be larger than the number of stints behind hours and wage.
  auto q = s.prepare("SELECT l.day, l.worker_id, coalesce(w.name, '(已删除)'), sum(" + kClosedHours + "), sum(" +
                     kClosedWage + "), count(*), sum(CASE WHEN l.clock_out IS NULL THEN 1 ELSE 0 END)" +
                     live.from_where() + " GROUP BY l.day, l.worker_id ORDER BY l.day, l.worker_id");
  live.bind(q);
  std::map<std::string, json> people;
  std::map<std::string, long long> open;
  while (q.executeStep()) {
    const std::string day = q.getColumn(0).getString();
    const long long n_open = q.getColumn(6).getInt64();
    people[day].push_back({{"worker_id", q.getColumn(1).getInt64()},
                           {"name", q.getColumn(2).getString()},
                           {"hours", numbers::round_places(q.getColumn(3).getDouble(), 2)},
                           {"wage", sv::WageSum(q.getColumn(4).getInt64()).rounded()},
                           {"segs", q.getColumn(5).getInt64()},
                           {"open", n_open}});
    // Adds up over the people of the day: one worker with 1 open stint and another with 2 give the
    // day 3.
    open[day] += n_open;
  }
  for (auto& d : days) {
    const std::string day = d["day"].is_string() ? d["day"].get<std::string>() : "";
    // The wage arrives here as the units summed by kClosedWage and leaves as an amount. It must be
    // converted just once, as a second pass would take the amount for units.
    d["wage"] = sv::WageSum(d["wage"].get<long long>()).rounded();
    d["people"] = people.count(day) ? people[day] : json::array();
    // operator[] creates a zero for a day without an entry, so the key is present on each day.
    d["open"] = open[day];
  }
}

}  // namespace

http::Reply list_logs(http::Request& req) {
  security::require(req, "labor");
  auto page = query::page_params(req);
  auto in = http::parse_query(req, {http::optional("worker_id", Type::Int), http::optional("show_void", Type::Int, 0),
                                    http::optional("group", Type::Int, 0)});
  db::Session s = db::Session::reader();
  // The grouping callback holds a reference to this map and the ungrouped path below uses it
  // directly, so it has to outlive the list_records() call.
  std::map<DayKey, std::set<long long>> conflicts_of;
  // The wage expressions in summary and day_sums give units, which the computed callback turns
  // into amounts. With show_void set the list can contain voided rows, while summed_only keeps
  // them out of the sums.
  query::RecordList list = {
      .day_column = "l.day",
      .keywords = {"w.name", "l.content", "l.remark"},
      .sortable = {{"day", "l.day"}, {"hours", "l.hours"}},
      .default_sort = "l.day",
      .tiebreak = "l.id",
      .summary = {{"hours", kClosedHours}, {"wage", kClosedWage}},
      .day_sums = {{"hours", kClosedHours}, {"wage", kClosedWage}},
      .columns = stint_columns(),
      .summed_only = [](query::Query& q) { q.where("coalesce(l.void, 0) = 0"); },
      .computed =
          [](db::Session& s, const query::Query& live, json& summary, json& days) {
            // Units become an amount here for the summary; day_people() does the same for the
            // days.
            summary["wage"] = sv::WageSum(summary["wage"].get<long long>()).rounded();
            day_people(s, live, days);
          },
      .shape = shape_stint,
      .grouping = std::nullopt,
  };
  if (in.i64("group")) {
    list.grouping = query::Grouping{
        .keys = {"l.day", "l.worker_id"},
        .order = "l.day DESC, l.worker_id ASC",
        .rows_order = "l.clock_in, l.id",
        .shape = [&conflicts_of](db::Session& s, const std::vector<json>& key, json rows) {
          // The flags are set first because the loop below reads st["conflict"] from each row.
          flag_conflicts(s, rows, conflicts_of);
          double hours = 0;
          sv::WageSum wage;
          long long open = 0;
          bool conflict = false;
          for (const auto& st : rows) {
            conflict = conflict || st["conflict"].get<bool>();
            // Voided stints stay in segs and count but add nothing to hours, wage or open. With
            // one closed, one open and one voided stint, count is 3, open is 1 and the sums hold
            // the closed one alone.
            if (st["void"].get<long long>() != 0) continue;
            if (st["clock_out"].is_null()) {
              ++open;
              continue;
            }
            hours += st["hours"].get<double>();
            // Gathered per stint at its own hour_price and rounded once for the group, in
            // rounded() below.
            wage.add(st["hours"].get<double>(), st["hour_price"].get<long long>());
          }
          // key follows the order of .keys above: key[0] is the day and key[1] the worker id.
          const long long worker_id = key[1].is_number_integer() ? key[1].get<long long>() : 0;
          // The name and count are read before rows is moved into the result.
          json name = rows.empty() ? json(kGone) : rows[0]["worker_name"];
          const long long count = static_cast<long long>(rows.size());
          return json{{"day", key[0]},
                      {"worker_id", worker_id},
                      {"worker_name", std::move(name)},
                      {"segs", std::move(rows)},
                      {"hours", numbers::round_places(hours, 2)},
                      {"wage", wage.rounded()},
                      {"open", open},
                      {"conflict", conflict},
                      {"count", count}};
        }};
  }
  query::Query base(kStintFrom);
  if (!in.is_null("worker_id")) base.where("l.worker_id = ?", {in.i64("worker_id")});
  if (!in.i64("show_void")) base.where("coalesce(l.void, 0) = 0");
  json answer = query::list_records(s, list, base, page);
  if (!list.grouping) {
    // Puts the day range and keyword on base, so number_segments() counts within those filters as
    // well as the worker and void ones. Grouped answers skip this block: their callback has
    // already set the conflict flags.
    query::in_range(base, list.day_column, page);
    query::keyword(base, list.keywords, page);
    number_segments(s, answer["data"], base);
    flag_conflicts(s, answer["data"], conflicts_of);
  }
  return http::json_reply(answer);
}

http::Reply conflicts(http::Request& req) {
  security::require(req, "labor");
  http::Field pg = http::optional("page", Type::Int, 1);
  pg.ge = 1;
  pg.le = static_cast<double>(http::kMaxPage);
  http::Field size = http::optional("size", Type::Int, 50);
  size.ge = 1;
  size.le = static_cast<double>(query::MAX_SIZE);
  auto in = http::parse_query(req, {http::optional("worker_id", Type::Int), http::optional("from", Type::Day),
                                    http::optional("to", Type::Day), pg, size});
  auto from = in.opt_str("from"), to = in.opt_str("to");
  // With neither bound given, the window runs from 30 days ago through today, both included. With
  // just one given, the other side stays open.
  if (!from && !to) {
    to = sv::today();
    from = days::add(*to, -30);
  }
  query::Query q(kStintFrom);
  q.where("coalesce(l.void, 0) = 0");
  if (!in.is_null("worker_id")) q.where("l.worker_id = ?", {in.i64("worker_id")});
  if (from) q.where("l.day >= ?", {*from});
  if (to) q.where("l.day <= ?", {*to});
  db::Session s = db::Session::reader();
  // The order puts stints of one worker and day next to each other by start time, which the
  // comparison with prev below depends on.
  auto st = s.prepare("SELECT " + select_list() + q.from_where() + " ORDER BY l.worker_id, l.day, l.clock_in, l.id");
  q.bind(st);
  json pairs = json::array();
  json prev;
  while (st.executeStep()) {
    json cur = read_stint(st);
    // prev is null on the first row, and a change of worker or day starts a new run, so no pair
    // spans two people or two days.
    if (!prev.is_null() && prev["worker_id"] == cur["worker_id"] && prev["day"] == cur["day"]) {
      // The ids are left at 0 because overlap_minutes() looks at the times alone.
      Span a{0, prev["clock_in"].get<std::string>(), std::nullopt}, b{0, cur["clock_in"].get<std::string>(), std::nullopt};
      if (prev["clock_out"].is_string()) a.clock_out = prev["clock_out"].get<std::string>();
      if (cur["clock_out"].is_string()) b.clock_out = cur["clock_out"].get<std::string>();
      if (long long overlap = overlap_minutes(a, b); overlap > 0)
        pairs.push_back({{"worker_id", cur["worker_id"]},
                         {"worker", cur["worker_name"]},
                         {"day", cur["day"]},
                         {"overlap_minutes", overlap},
                         {"a", prev},
                         {"b", cur}});
    }
    // The pair above holds its own copy of cur, so it can be moved. This runs for each row,
    // colliding or not.
    prev = std::move(cur);
  }
  // Overlaps are found in code rather than in SQL, so paging happens on the finished list and
  // total counts the pairs before the cut. Page 2 with size 50 takes indexes 50 to 99; a page past
  // the end gives empty data with the true total.
  const long long total = static_cast<long long>(pairs.size()), p = in.i64("page"), n = in.i64("size");
  json data = json::array();
  for (long long i = (p - 1) * n; i < total && i < p * n; ++i) data.push_back(std::move(pairs[i]));
  return http::json_reply({{"code", 200}, {"total", total}, {"page", p}, {"size", n}, {"data", std::move(data)}});
}

http::Reply get_log(http::Request& req) {
  security::require(req, "labor");
  const long long id = req.path_int("lid");
  db::Session s = db::Session::reader();
  // Voided stints are returned as well, since the lookup goes by id alone; an unknown id is
  // refused with 404.
  return http::ok(stint_json(s, id));
}

namespace {

// Voids one live stint inside the caller's transaction; returns the audit target.
std::string void_stint(db::Session& s, long long id, const security::CurrentUser& u) {
  // Both refusals come before the write, so a refused id changes nothing and void_batch() can go
  // on in the same transaction. Committing is left to the caller.
  auto q = s.prepare(
      "SELECT l.worker_id, w.name, l.day, l.clock_in, l.clock_out, coalesce(l.void, 0) FROM " + std::string(kStintFrom) +
      " WHERE l.id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "工时记录不存在");
  if (q.getColumn(5).getInt64() != 0) throw HttpError(400, "这条记录已经撤销过了");
  // Without a worker name, the worker id stands in for it in the audit text.
  const std::string who = q.isColumnNull(1) ? std::to_string(q.getColumn(0).getInt64()) : q.getColumn(1).getString();
  const std::string target = who + " " + q.getColumn(2).getString() + " " + q.getColumn(3).getString() + "→" +
                             (q.isColumnNull(4) ? std::string("未收工") : q.getColumn(4).getString());
  sv::mark_void(s, "work_log", id, u.name);
  return target;
}

}  // namespace

http::Reply void_log(http::Request& req) {
  auto u = security::require(req, "labor");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  const long long id = req.path_int("lid");
  db::Session s = db::Session::writer();
  // void_stint() is evaluated as an argument, so a refusal leaves before any audit entry is
  // written. The void and its entry are committed together.
  sv::audit(s, u.name, "撤销工时", void_stint(s, id, u), id);
  s.commit();
  return http::ok_message("已撤销，这条工时不再计入工资。勾「含已撤销」还能查到");
}

http::Reply void_batch(http::Request& req) {
  auto u = security::require(req, "labor");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  auto in = http::parse_body(req, {http::int_list("ids")});
  // One writer session covers the batch and is committed once at the end. An HttpError for one id
  // is noted and the loop goes on; any other exception leaves the function before the commit.
  db::Session s = db::Session::writer();
  long long done = 0;
  std::string failed;
  for (long long id : in.int_list("ids")) {
    try {
      void_stint(s, id, u);
      ++done;
    } catch (const HttpError&) {
      // An id repeated in the loop lands here the second time, because it is void by then: 5,5
      // gives one done and one failed.
      failed += (failed.empty() ? "" : ",") + std::to_string(id);
    }
  }
  const long long n_failed = static_cast<long long>(in.int_list("ids").size()) - done;
  // The entry is written even when nothing was voided, and lists the ids that failed.
  sv::audit(s, u.name, "批量撤销工时", std::to_string(done) + " 条", std::nullopt,
            failed.empty() ? std::nullopt : std::optional<std::string>("失败 id: " + failed));
  s.commit();
  std::string message = "已撤销 " + std::to_string(done) + " 条";
  if (n_failed) message += "，" + std::to_string(n_failed) + " 条没成（不存在或已撤销）";
  return http::ok({{"done", done}, {"failed", n_failed}}, message);
}

http::Reply today_board(http::Request& req) {
  security::require(req, "labor");
  // Read once, so the query and the day in the reply agree even if midnight passes in between.
  const std::string day = sv::today();
  db::Session s = db::Session::reader();
  auto st = s.prepare("SELECT " + select_list() + " FROM " + kStintFrom +
                      " WHERE l.day = ? AND coalesce(l.void, 0) = 0 ORDER BY l.worker_id, l.clock_in, l.id");
  st.bind(1, day);
  json data = json::array();
  while (st.executeStep()) data.push_back(read_stint(st));
  return http::json_reply({{"code", 200}, {"day", day}, {"data", std::move(data)}});
}

}  // namespace pellory::modules::labor
