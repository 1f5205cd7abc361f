// The rounding modes, clock times and the overlap rule: pure functions the endpoints and tests share.
#include <algorithm>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

// Does not fail: a missing setting or an unknown word counts as Half. parse_round_mode() returns
// nothing for an unknown word instead, so its caller can tell it apart.
RoundMode round_mode(const std::optional<std::string>& stored) {
  if (!stored) return RoundMode::Half;
  return parse_round_mode(*stored).value_or(RoundMode::Half);
}

std::optional<RoundMode> parse_round_mode(std::string_view key) {
  if (key == "hour") return RoundMode::Hour;
  if (key == "half") return RoundMode::Half;
  if (key == "minute") return RoundMode::Minute;
  return std::nullopt;
}

// The inverse of parse_round_mode(); a new mode has to be added to both, or it reads back as
// "half".
std::string mode_key(RoundMode m) {
  switch (m) {
    case RoundMode::Hour: return "hour";
    case RoundMode::Minute: return "minute";
    default: return "half";
  }
}

std::string mode_label(RoundMode m) {
  switch (m) {
    case RoundMode::Hour: return "小时制";
    case RoundMode::Minute: return "分钟制";
    default: return "半小时制";
  }
}

// Hour and Half round up with whole-number division: 61 minutes give (61 + 59) / 60 = 2 hours, and
// 31 minutes give (31 + 29) / 30 = 2 halves, so 1.0. Minute rounds to the nearest hundredth: 50
// minutes give 250 / 3, so 83 hundredths or 0.83. stint_hours() passes in positive minutes only.
double paid_hours(long long minutes, RoundMode mode) {
  switch (mode) {
    case RoundMode::Hour: return static_cast<double>(std::max(1LL, (minutes + 59) / 60));
    case RoundMode::Minute:
      // minutes / 60 to two decimals, counted in whole hundredths (5m/3 never ends in an exact half).
      return static_cast<double>(numbers::div_half_even(minutes * 5, 3)) / 100;
    default: return 0.5 * static_cast<double>(std::max(1LL, (minutes + 29) / 30));
  }
}

// Both times belong to the same day, so a stint past midnight is refused: 22:00 to 06:00 gives 360
// - 1320 = -960. Equal times are refused too, and an open stint has 0 hours.
double stint_hours(const std::string& clock_in, const std::optional<std::string>& clock_out, RoundMode mode) {
  if (!clock_out) return 0;
  const long long minutes = minutes_of(*clock_out) - minutes_of(clock_in);
  if (minutes <= 0) throw Refusal(400, "下班时间要晚于上班时间（" + clock_in + " → " + *clock_out + "）");
  return paid_hours(minutes, mode);
}

std::string hours_text(double hours) { return text::real(hours); }

// Accepts "8:05" or "08:05" and returns "08:05". The fixed width matters because stints are sorted
// by clock_in as text, where "9:00" would come after "10:00".
std::optional<std::string> normalize_time(std::string_view raw) {
  const std::string t = text::trim(raw);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto colon = t.find(':');
  // A missing colon also ends here, since npos is neither 1 nor 2.
  if (colon != 1 && colon != 2) return std::nullopt;
  if (t.size() != colon + 3 || !digit(t[colon + 1]) || !digit(t[colon + 2]) || t[colon + 1] > '5') return std::nullopt;
  // Must come before std::stoi, which throws on letters and would accept a sign.
  if (!std::all_of(t.begin(), t.begin() + static_cast<long>(colon), digit)) return std::nullopt;
  const int hour = std::stoi(t.substr(0, colon));
  // One digit, or two starting with 0 or 1, or 20 to 23.
  if (colon == 2 && t[0] > '2') return std::nullopt;
  if (hour > 23) return std::nullopt;
  return text::zero_pad(hour, 2) + t.substr(colon);
}

// A missing time and a malformed one get the same refusal, with field as the start of the message.
std::string time_or_refuse(const std::optional<std::string>& raw, const std::string& field) {
  std::optional<std::string> t;
  if (raw) t = normalize_time(*raw);
  if (!t) throw Refusal(400, field + "格式应为 HH:MM，例如 08:30");
  return *t;
}

// Does no checking of its own and expects the form normalize_time() returns: 08:30 gives 510.
int minutes_of(const std::string& hhmm) {
  const auto colon = hhmm.find(':');
  return std::stoi(hhmm.substr(0, colon)) * 60 + std::stoi(hhmm.substr(colon + 1));
}

std::string duration_text(long long minutes) {
  const long long h = minutes / 60, r = minutes % 60;
  if (h == 0) return std::to_string(r) + " 分钟";
  if (r == 0) return std::to_string(h) + " 小时";
  return std::to_string(h) + " 小时 " + std::to_string(r) + " 分钟";
}

// Stints that merely touch do not overlap: 08:00-12:00 and 12:00-13:00 give 720 - 720 = 0. With
// 11:30-13:00 as the second, the result is 720 - 690 = 30.
long long overlap_minutes(const Span& a, const Span& b) {
  return std::max(0, std::min(a.end(), b.end()) - std::max(a.start(), b.start()));
}

// Reports the first stint in the given order that collides, or nothing if the time is free. skip
// leaves out one id, so a stint being changed is not compared with its own stored row.
std::optional<std::string> overlap_refusal(const std::string& worker_name, const std::vector<Span>& day,
                                           const Span& proposed, std::optional<long long> skip) {
  const std::string end = proposed.clock_out.value_or("未收工");
  for (const Span& other : day) {
    if (skip && other.id == *skip) continue;
    const long long overlap = overlap_minutes(proposed, other);
    if (overlap <= 0) continue;
    // Handled first because the messages below dereference other.clock_out.
    if (!other.clock_out)
      return "「" + worker_name + "」" + other.clock_in + " 打的上班还没收工，这时候记 " + proposed.clock_in + " 到 " +
             end + " 会跟它撞上。先给他打下班，再记这一段。";
    // The advice depends on which stint starts first. Against 08:00-12:00, a proposed 11:00-13:00
    // is told to start after 12:00, and a proposed 07:00-09:00 to end before 08:00.
    const std::string fix = proposed.start() >= other.start()
                                ? "这段请从 " + *other.clock_out + " 之后开始，或先把那段改对。"
                                : "这段请到 " + other.clock_in + " 之前结束，或把那段开始时间往后挪。";
    return proposed.clock_in + " 到 " + end + " 跟当天 " + other.clock_in + " 到 " + *other.clock_out + " 那段撞了（重叠 " +
           duration_text(overlap) + "）。" + fix;
  }
  return std::nullopt;
}

}  // namespace pellory::modules::labor
