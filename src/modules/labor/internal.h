// What the labor files share: the rounding and overlap rules, stint and worker reads, and the handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"
#include "core/query.h"
#include "core/security.h"

namespace pellory::modules::labor {

// rules.cpp: pure rules, no database.

enum class RoundMode { Hour, Half, Minute };

// The stored setting read as a mode; anything missing or unknown is the half-hour mode.
RoundMode round_mode(const std::optional<std::string>& stored);
std::optional<RoundMode> parse_round_mode(std::string_view key);
std::string mode_key(RoundMode m);
std::string mode_label(RoundMode m);

// Paid hours for `minutes` present minutes (> 0) under the mode.
double paid_hours(long long minutes, RoundMode mode);
// Paid hours of a stint: 0 while open; refused with 400 when the end is not after the start.
double stint_hours(const std::string& clock_in, const std::optional<std::string>& clock_out, RoundMode mode);
// Hours in messages: at least one decimal digit ("2.0", "1.5", "1.42").
std::string hours_text(double hours);

// "8:05" → "08:05" after trimming; nullopt when the text is not an hour 0-23, a colon and minutes 00-59.
std::optional<std::string> normalize_time(std::string_view raw);
// The same, refused with "{field}格式应为 HH:MM，例如 08:30" (a missing time included).
std::string time_or_refuse(const std::optional<std::string>& raw, const std::string& field);
int minutes_of(const std::string& hhmm);

// "5 小时", "1 小时 30 分钟", "45 分钟".
std::string duration_text(long long minutes);

// A stint as the overlap rules see it; an open stint reaches the end of the day.
struct Span {
  long long id = 0;
  std::string clock_in;
  std::optional<std::string> clock_out;
  int start() const { return minutes_of(clock_in); }
  int end() const { return clock_out ? minutes_of(*clock_out) : 1440; }
};
long long overlap_minutes(const Span& a, const Span& b);

// The refusal for the first of the day's stints (in clock_in, id order) that the proposed range overlaps,
// leaving out `skip`; nullopt when it fits.
std::optional<std::string> overlap_refusal(const std::string& worker_name, const std::vector<Span>& day,
                                           const Span& proposed, std::optional<long long> skip = std::nullopt);

// store.cpp: reads and writes shared by the endpoints.

struct Worker {
  long long id = 0;
  std::string name;
  long long hour_price = 0;
  bool active = true;
};
// 404 "人员不存在" when the worker does not exist.
Worker find_worker(db::Session& s, long long id);
std::optional<Worker> worker_if_any(db::Session& s, long long id);

RoundMode current_mode(db::Session& s);
// The worker's live stints of a day, in clock_in, id order.
std::vector<Span> live_stints(db::Session& s, long long worker_id, const std::string& day);
// Refuses with 400 when the proposed range overlaps one of the worker's live stints of that day.
void check_overlap(db::Session& s, const Worker& w, const std::string& day, const Span& proposed,
                   std::optional<long long> skip = std::nullopt);
// Paid hours of a range under the current mode: 0 while open, refused when the end is not after the start.
double recompute(db::Session& s, const std::string& clock_in, const std::optional<std::string>& clock_out);

// The stint JSON, as one row or as the members of a record list (over "work_log l LEFT JOIN worker w").
const std::vector<query::Column>& stint_columns();
void shape_stint(http::json& row);
http::json stint_json(db::Session& s, long long id);
inline constexpr const char* kStintFrom = "work_log l LEFT JOIN worker w ON w.id = l.worker_id";

// "「name」…" texts name a missing worker this way.
inline constexpr const char* kGone = "(已删除)";
inline constexpr const char* kBossOnly = "只有老板能做这个操作";

// A trimmed optional text, empty becoming null.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& raw);

// workers.cpp
http::Reply list_workers(http::Request& req);
http::Reply create_worker(http::Request& req);
http::Reply update_worker(http::Request& req);
http::Reply disable_worker(http::Request& req);
http::Reply enable_worker(http::Request& req);
http::Reply delete_worker(http::Request& req);
http::Reply get_config(http::Request& req);
http::Reply put_config(http::Request& req);

// clock.cpp
http::Reply clock(http::Request& req);
http::Reply clock_all(http::Request& req);
http::Reply enter_log(http::Request& req);
http::Reply edit_log(http::Request& req);

// logs.cpp
http::Reply list_logs(http::Request& req);
http::Reply conflicts(http::Request& req);
http::Reply get_log(http::Request& req);
http::Reply void_log(http::Request& req);
http::Reply void_batch(http::Request& req);
http::Reply today_board(http::Request& req);

// summary.cpp
http::Reply month_summary(http::Request& req);
http::Reply month_summary_export(http::Request& req);

}  // namespace pellory::modules::labor
