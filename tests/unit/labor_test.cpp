// Labor and archive rules without a database: paid hours per rounding mode, clock times, the overlap texts,
// wages in integers and the next expiry of archive items.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/services/wages.h"
#include "modules/infos/expiry.h"
#include "modules/labor/internal.h"

using namespace pellory;
using namespace pellory::modules::labor;

namespace {

// A started unit is paid in full in hour and half-hour mode: 61 minutes are 2 or 1.5 hours. Minute
// mode rounds to two decimals, so 85 minutes (1.4166…) are 1.42.
TEST(LaborHours, PaidHoursPerModeAtTheEdges) {
  struct Case {
    long long minutes;
    double hour, half, minute;
  };
  const Case cases[] = {
      {1, 1, 0.5, 0.02},    {29, 1, 0.5, 0.48},  {30, 1, 0.5, 0.5},    {31, 1, 1.0, 0.52},
      {59, 1, 1.0, 0.98},   {60, 1, 1.0, 1.0},   {61, 2, 1.5, 1.02},   {51, 1, 1.0, 0.85},
      {85, 2, 1.5, 1.42},   {6, 1, 0.5, 0.1},    {481, 9, 8.5, 8.02},  {34, 1, 1.0, 0.57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    // Compares doubles exactly on purpose of the table: the result must be the same double as the
    // literal, with no leftover from the division.
    EXPECT_EQ(paid_hours(c.minutes, RoundMode::Hour), c.hour);
    EXPECT_EQ(paid_hours(c.minutes, RoundMode::Half), c.half);
    EXPECT_EQ(paid_hours(c.minutes, RoundMode::Minute), c.minute);
  }
}

TEST(LaborHours, StintHoursRefuseNoTimeAndCountOpenAsZero) {
  EXPECT_EQ(stint_hours("08:00", std::nullopt, RoundMode::Hour), 0);
  EXPECT_EQ(stint_hours("08:00", "08:01", RoundMode::Half), 0.5);
  // An end equal to the start is refused like an earlier one. "07:59" is not read as the next
  // morning, so a stint cannot cross midnight.
  for (const char* end : {"08:00", "07:59"}) {
    try {
      stint_hours("08:00", std::string(end), RoundMode::Half);
      ADD_FAILURE() << end;
    } catch (const Refusal& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(e.detail, std::string("下班时间要晚于上班时间（08:00 → ") + end + "）");
    }
  }
}

// A missing, empty or unknown mode falls back to half hours. The match is case-sensitive, so
// "HOUR" is unknown too.
TEST(LaborHours, ModesAndTheirTexts) {
  EXPECT_EQ(round_mode(std::nullopt), RoundMode::Half);
  EXPECT_EQ(round_mode(std::string("")), RoundMode::Half);
  EXPECT_EQ(round_mode(std::string("HOUR")), RoundMode::Half);
  EXPECT_EQ(round_mode(std::string("minute")), RoundMode::Minute);
  EXPECT_EQ(mode_label(RoundMode::Hour), "小时制");
  EXPECT_EQ(hours_text(2.0), "2.0");
  EXPECT_EQ(hours_text(1.42), "1.42");
}

TEST(LaborTimes, Normalisation) {
  // A one-digit hour is padded and outer blanks are dropped. Minutes need exactly two digits,
  // which is why "7:5" is among the bad ones.
  const std::pair<const char*, const char*> good[] = {
      {"7:05", "07:05"}, {" 8:30 ", "08:30"}, {"0:00", "00:00"}, {"23:59", "23:59"}, {"19:00", "19:00"},
      {"09:05", "09:05"}};
  for (auto [in, out] : good) EXPECT_EQ(normalize_time(in), std::optional<std::string>(out)) << in;
  for (const char* bad : {"24:00", "7:5", "07:60", "", "7.05", "123:00", "12:345", "a1:00", "29:00", "-1:00", "7:05x"})
    EXPECT_EQ(normalize_time(bad), std::nullopt) << bad;
  try {
    // The label given by the caller opens the refusal text, so the message names the field
    // concerned.
    time_or_refuse(std::nullopt, "打卡时间");
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_EQ(e.detail, "打卡时间格式应为 HH:MM，例如 08:30");
  }
}

TEST(LaborOverlap, Texts) {
  // The second span has no end: the person is still clocked in since 13:00.
  const std::vector<Span> day = {{1, "08:00", "12:00"}, {2, "13:00", std::nullopt}};
  struct Case {
    Span proposed;
    // Id of a span to leave out of the check, so that an entry being changed does not collide with
    // itself.
    std::optional<long long> skip;
    std::optional<std::string> text;
  };
  // Spans that touch do not overlap. The advice depends on the start: 11:30 lies inside 08:00 to
  // 12:00, so the text says to begin after 12:00, while 07:00 lies before it and is told to end by
  // 08:00. A proposed span without an end overlaps the whole four hours. Running into the open
  // span gets a different text, which asks for the clock-out first.
  const Case cases[] = {
      {{0, "12:00", "13:00"}, std::nullopt, std::nullopt},  // touching both
      {{0, "11:30", "13:00"}, std::nullopt,
       "11:30 到 13:00 跟当天 08:00 到 12:00 那段撞了（重叠 30 分钟）。这段请从 12:00 之后开始，或先把那段改对。"},
      {{0, "07:00", "13:00"}, std::nullopt,
       "07:00 到 13:00 跟当天 08:00 到 12:00 那段撞了（重叠 4 小时）。这段请到 08:00 之前结束，或把那段开始时间往后挪。"},
      {{0, "06:30", std::nullopt}, 2,
       "06:30 到 未收工 跟当天 08:00 到 12:00 那段撞了（重叠 4 小时）。这段请到 08:00 之前结束，或把那段开始时间往后挪。"},
      {{0, "08:00", "09:30"}, std::nullopt,
       "08:00 到 09:30 跟当天 08:00 到 12:00 那段撞了（重叠 1 小时 30 分钟）。这段请从 12:00 之后开始，或先把那段改对。"},
      {{0, "12:30", "14:00"}, std::nullopt,
       "「张三」13:00 打的上班还没收工，这时候记 12:30 到 14:00 会跟它撞上。先给他打下班，再记这一段。"},
      {{0, "12:30", "14:00"}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed.clock_in);
    EXPECT_EQ(overlap_refusal("张三", day, c.proposed, c.skip), c.text);
  }
  EXPECT_EQ(duration_text(300), "5 小时");
  EXPECT_EQ(duration_text(90), "1 小时 30 分钟");
  EXPECT_EQ(duration_text(45), "45 分钟");
}

TEST(Wages, IntegerMoneyFromHours) {
  // 34 minutes in minute mode are 0.57 h; 0.57 × 1500 in doubles is 854.999…
  EXPECT_EQ(services::stint_wage(paid_hours(34, RoundMode::Minute), 1500), 855);
  EXPECT_EQ(services::stint_wage(0.5, 1), 0);   // half a cent to the even cent
  EXPECT_EQ(services::stint_wage(1.5, 1), 2);
  EXPECT_EQ(services::stint_wage(2.5, 1), 2);
  // The sum keeps fractions of a cent until it is read. 855 + 0.33 + 0.20 is 855.53, which cut()
  // gives as 855 and rounded() as 856; rounding each part first would lose the 0.53.
  services::WageSum sum;
  sum.add(0.57, 1500);
  sum.add(0.01, 33);  // 0.33 cents
  EXPECT_EQ(sum.cut(), 855);
  EXPECT_EQ(sum.rounded(), 855);
  sum.add(0.01, 20);  // 0.53 cents in all
  EXPECT_EQ(sum.cut(), 855);
  EXPECT_EQ(sum.rounded(), 856);
}

TEST(InfoExpiry, NextExpiry) {
  using modules::infos::next_expire;
  struct Case {
    std::optional<std::string> date;
    long long cycle;
    const char* today;
    std::optional<std::string> next;
  };
  // The cycle is in days, and 0 or less means one-time. 2025-03-01 plus 365 is 2026-03-01, which
  // still stands on that very day; one day later another 365 are added, giving 2027-03-01. A day
  // that does not exist, or slashes in place of dashes, gives no expiry.
  const Case cases[] = {
      {"2026-02-24", 0, "2026-02-27", "2026-02-24"},   // one-time, past: stays
      {"2026-03-07", 0, "2026-02-27", "2026-03-07"},   // future
      {"2025-03-01", 365, "2026-02-27", "2026-03-01"},
      {"2025-03-01", 365, "2026-03-01", "2026-03-01"},
      {"2025-03-01", 365, "2026-03-02", "2027-03-01"},
      {"2026-03-01", 180, "2026-02-27", "2026-03-01"},  // not yet due: the date itself
      {"2026-01-01", -5, "2026-02-27", "2026-01-01"},
      {std::nullopt, 365, "2026-02-27", std::nullopt},
      {"2026-02-30", 0, "2026-02-27", std::nullopt},
      {"2026/03/01", 0, "2026-02-27", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date.value_or("null") + " " + c.today);
    EXPECT_EQ(next_expire(c.date, c.cycle, c.today), c.next);
  }
}

}  // namespace
