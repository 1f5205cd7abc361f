/*
 * Exercises the daily log file through real files in a scratch folder. The fixture pins the time
 * zone and hands out dated names, file ages and record times, so midnight can be crossed without
 * waiting. Each record goes straight into a sink with a chosen time; the tests then read back the
 * text and the list of files. A sink is flushed or released before its file is read, and file
 * times are set by hand where a later start has to judge the file's day.
 */
#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/log.h"

using namespace pellory;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Runs each test in a zone eight hours east of UTC, so that a day taken from UTC instead of local time shows.
class Log : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive the change. In POSIX zone text the sign counts westward, so "CST-8" lies eight
  // hours ahead of UTC. The tzset call makes the C time functions take up the new zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // A random suffix gives each test a folder of its own, so leftovers or a parallel run cannot
    // add files to the exact lists compared below.
    dir_ = fs::temp_directory_path() / ("pellory-log-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  // A variable that was absent is removed again, not set to an empty text, since an empty TZ is
  // itself a setting.
  void TearDown() override {
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    fs::remove_all(dir_);
  }

  // A local time of the test's zone.
  static Clock::time_point local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    // Fields are converted to the C conventions: years count from 1900 and months from 0, so March
    // 2031 is stored as 131 and 2.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    // mktime reads the fields in the zone set by SetUp and knows whole seconds only, so the
    // milliseconds are added afterwards.
    return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
  }

  // The record carries the time passed in, not the clock's, which is how a test moves the sink
  // past midnight at once.
  static void write(const std::shared_ptr<spdlog::sinks::sink>& sink, Clock::time_point t,
                    spdlog::level::level_enum level, const std::string& text,
                    const std::string& logger = log::kMain) {
    sink->log(spdlog::details::log_msg(t, {}, logger, level, text));
  }

  // Binary mode keeps line ends as written. A file that does not exist reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The temporary stream closes at the end of its statement, before the time is set; a later close
  // could stamp the file with the present time again.
  void touch(const std::string& name, const std::string& content, Clock::time_point mtime) const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::from_sys(mtime));
  }

  // Days are padded to two digits, 7 giving "app.log.2031-03-07", so sorting by name is sorting by
  // date.
  static std::string rotated_name(int day_of_march) {
    return (day_of_march < 10 ? "app.log.2031-03-0" : "app.log.2031-03-") + std::to_string(day_of_march);
  }

  // A directory is listed in no fixed order, so the names are sorted before they are compared with
  // a literal list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  // Empty when TZ was not set before the test.
  std::optional<std::string> old_tz_;
};

TEST_F(Log, LineFormatAndFailureOnNextLine) {
  auto sink = log::daily_file_sink(dir_, local(2031, 3, 14, 8, 0, 0));
  write(sink, local(2031, 3, 14, 8, 5, 3, 42), spdlog::level::warn, "库存不足");
  // The failure text is joined into the same record, so its logger and level stand once, on the
  // line before it.
  write(sink, local(2031, 3, 14, 8, 5, 4, 7), spdlog::level::err,
        log::with_failure("程序异常退出", std::runtime_error("disk I/O error")), "cloud");
  write(sink, local(2031, 3, 14, 9, 0, 0), spdlog::level::info, "好");
  // The sink is released before reading, so that no buffered line is still outside the file.
  sink.reset();

  std::string text = read("app.log");
  std::istringstream lines(text);
  std::string l1, l2, l3, l4;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  std::getline(lines, l4);
  EXPECT_EQ(l1, "2031-03-14 08:05:03,042 WARNING [korvane_factory] 库存不足");
  EXPECT_EQ(l2, "2031-03-14 08:05:04,007 ERROR [cloud] 程序异常退出");
  // Only the exception's text is required here; how the line introduces it is left open.
  EXPECT_NE(l3.find("disk I/O error"), std::string::npos) << l3;
  EXPECT_EQ(l4, "2031-03-14 09:00:00,000 INFO [korvane_factory] 好");
}

TEST_F(Log, RotatesAtLocalMidnightKeepingSeven) {
  // Seven dated files exist already, the 7th to the 13th. Rotating the 14th makes eight, so the
  // 7th has to go.
  for (int day = 7; day <= 13; ++day) touch(rotated_name(day), "old", local(2031, 3, day, 23, 0, 0));
  auto sink = log::daily_file_sink(dir_, local(2031, 3, 14, 12, 0, 0));
  write(sink, local(2031, 3, 14, 23, 59, 59, 999), spdlog::level::info, "before");
  EXPECT_EQ(files().size(), 8u) << "nothing rotates before midnight";
  // Midnight here is 16:00 UTC on the 14th. A sink that took its day from UTC would go on writing
  // to the old file.
  write(sink, local(2031, 3, 15, 0, 0, 0, 1), spdlog::level::info, "after");
  sink.reset();

  // The rotated file is named after the day its records belong to, not the day on which it was
  // moved.
  EXPECT_NE(read("app.log.2031-03-14").find("before"), std::string::npos);
  EXPECT_EQ(read("app.log.2031-03-14").find("after"), std::string::npos);
  EXPECT_NE(read("app.log").find("2031-03-15 00:00:00,001 INFO [korvane_factory] after"), std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"app.log", "app.log.2031-03-08", "app.log.2031-03-09",
                                               "app.log.2031-03-10", "app.log.2031-03-11", "app.log.2031-03-12",
                                               "app.log.2031-03-13", "app.log.2031-03-14"}));
}

TEST_F(Log, StartUpRotatesAnEarlierDaysFileAndPrunes) {
  for (int day = 1; day <= 9; ++day) touch(rotated_name(day), "old", local(2031, 3, day, 23, 0, 0));
  // This name shares the prefix but has no date, and it is older than every dated file but the
  // first one or so; it must neither be pruned nor take one of the seven places.
  touch("app.log.bak", "keep", local(2031, 3, 1, 0, 0, 0));
  // Start at 07:00 local on the 13th, still the 12th in UTC: only a local day sees the file as yesterday's.
  touch("app.log", "yesterday\n", local(2031, 3, 12, 20, 0, 0));
  auto sink = log::daily_file_sink(dir_, local(2031, 3, 13, 7, 0, 0));
  write(sink, local(2031, 3, 13, 7, 0, 1), spdlog::level::info, "today");
  sink.reset();

  EXPECT_EQ(read("app.log.2031-03-12"), "yesterday\n");
  EXPECT_EQ(read("app.log").find("yesterday"), std::string::npos);
  // Seven dated files stay by count, not by age: the 10th and 11th do not exist, so the 4th and
  // 5th still belong to the newest seven.
  EXPECT_EQ(files(), (std::vector<std::string>{"app.log", "app.log.2031-03-04", "app.log.2031-03-05",
                                               "app.log.2031-03-06", "app.log.2031-03-07", "app.log.2031-03-08",
                                               "app.log.2031-03-09", "app.log.2031-03-12", "app.log.bak"}));

  // A file from the same day is appended to, not rotated.
  fs::last_write_time(dir_ / "app.log", fs::file_time_type::clock::from_sys(local(2031, 3, 13, 7, 0, 1)));
  // The file time was put back to the 13th because writing the record had stamped the file with
  // the machine's real date.
  sink = log::daily_file_sink(dir_, local(2031, 3, 13, 7, 30, 0));
  write(sink, local(2031, 3, 13, 7, 30, 1), spdlog::level::info, "again");
  sink.reset();
  std::string today = read("app.log");
  EXPECT_NE(today.find("today"), std::string::npos);
  EXPECT_NE(today.find("again"), std::string::npos);
}

// The service runs overnight without a record after midnight; in the morning a second start (which hands over)
// opens the log too and rotates yesterday's file. The service's own rotation must not then overwrite it.
TEST_F(Log, SecondProcessRotatingFirstLosesNothing) {
  auto serving = log::daily_file_sink(dir_, local(2031, 3, 14, 9, 0, 0));
  write(serving, local(2031, 3, 14, 18, 0, 0), spdlog::level::info, "monday");
  // "monday" has to be on disk before the second sink moves the file, and before the file time is
  // set, as a later write would change that time.
  serving->flush();
  fs::last_write_time(dir_ / "app.log", fs::file_time_type::clock::from_sys(local(2031, 3, 14, 18, 0, 0)));

  // This start finds a file of the 14th and rotates it while the first sink still has it open.
  auto second = log::daily_file_sink(dir_, local(2031, 3, 15, 8, 0, 0));
  write(second, local(2031, 3, 15, 8, 0, 1), spdlog::level::info, "handed over");
  second.reset();
  // The first sink now meets its own day change. The dated file already exists and app.log holds
  // today's text, so moving it again would replace "monday" with "handed over".
  write(serving, local(2031, 3, 15, 9, 0, 0), spdlog::level::info, "tuesday");
  serving.reset();

  EXPECT_NE(read("app.log.2031-03-14").find("monday"), std::string::npos) << read("app.log.2031-03-14");
  std::string today = read("app.log");
  EXPECT_NE(today.find("handed over"), std::string::npos) << today;
  EXPECT_NE(today.find("tuesday"), std::string::npos) << today;
}

TEST_F(Log, NamedLoggersWriteToTheDataFolder) {
  ASSERT_TRUE(log::setup_file(dir_));
  log::get()->warn("第一行");
  log::get("backup")->error("第二行");
  // The loggers are still alive, so both lines must have reached the file without a close.
  std::string text = read("logs/app.log");
  EXPECT_NE(text.find(" WARNING [korvane_factory] 第一行\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ERROR [backup] 第二行\n"), std::string::npos) << text;
}

}  // namespace
