/*
 * Routes the loggers made by get() through one shared fan-out sink, which starts with no outputs.
 * setup_file() later puts the daily file writer into it, so a logger created earlier reaches the
 * file without being rebuilt. The writer decides on rotation from each record's own time, compared
 * with the day it last opened app.log for. Closing, renaming, reopening and pruning then happen in
 * that order inside the call that writes the first record of the new day.
 */
#include "core/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <vector>

#include "core/time_util.h"

namespace pellory::log {

namespace fs = std::filesystem;

namespace {

const char* level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "INFO";
  }
}

// Writes app.log and, at the first record of a new local day, renames it to app.log.YYYY-MM-DD
// (the day the file was written on) and keeps only the newest kKeepDays of those.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyFileSink(fs::path dir, std::chrono::system_clock::time_point now)
      : dir_(std::move(dir)), file_(dir_ / "app.log") {
    std::error_code ec;
    if (fs::exists(file_, ec)) {
      auto mtime = fs::last_write_time(file_, ec);
      if (!ec) {
        // The file's last write tells which day it belongs to. One last written on the 4th and
        // opened on the 5th is renamed with the 4th's day; one from today is kept and appended to.
        auto sys = time_util::from_file_time(mtime);
        std::string day = time_util::local_day(sys);
        if (day < time_util::local_day(now)) rotate(day);
      }
    }
    day_ = time_util::local_day(now);
    open();
    prune();
  }
  ~DailyFileSink() override {
    if (out_) std::fclose(out_);
  }

 protected:
  // base_sink calls this with its mutex held, so day_ and out_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string day = time_util::local_day(msg.time);
    if (day != day_) {
      if (out_) std::fclose(out_);
      out_ = nullptr;
      // rotate() needs the old day for the file name, so day_ changes only after it.
      rotate(day_);
      day_ = day;
      open();
      prune();
    }
    // After a failed open, records are dropped until the next change of day tries again.
    if (!out_) return;
    std::string line = time_util::log_stamp(msg.time);
    line += ' ';
    line += level_name(msg.level);
    line += " [";
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += "] ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
  }
  void flush_() override {
    if (out_) std::fflush(out_);
  }

 private:
  // Append mode lets a restart on the same day continue the file.
  void open() { out_ = std::fopen(file_.c_str(), "ab"); }
  void rotate(const std::string& day) {
    fs::path target = dir_ / ("app.log." + day);
    std::error_code ec;
    // Already there when another process on this folder (a second start) rotated first: app.log is then
    // the newer day's file and must stay.
    if (fs::exists(target, ec)) return;
    fs::rename(file_, target, ec);
  }
  void prune() {
    std::vector<fs::path> rotated;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      std::string name = e.path().filename().string();
      // 18 is the 8 characters of "app.log." plus 10 for the day, so app.log itself and other
      // files are left alone.
      if (name.size() == 18 && name.rfind("app.log.", 0) == 0) rotated.push_back(e.path());
    }
    // Days written as YYYY-MM-DD sort by date as plain text, which puts the oldest first.
    std::sort(rotated.begin(), rotated.end());
    // With 9 rotated files, i = 0 and 1 pass the test and the two oldest go. Adding on the left
    // avoids an unsigned underflow when there are fewer than kKeepDays.
    for (size_t i = 0; i + kKeepDays < rotated.size(); ++i) fs::remove(rotated[i], ec);
  }

  fs::path dir_;
  fs::path file_;
  std::string day_;
  std::FILE* out_ = nullptr;
};

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::mutex g_registry_mutex;

}  // namespace

std::shared_ptr<spdlog::sinks::sink> daily_file_sink(const fs::path& logs_dir,
                                                     std::chrono::system_clock::time_point now) {
  return std::make_shared<DailyFileSink>(logs_dir, now);
}

bool setup_file(const fs::path& data_dir) {
  try {
    fs::path dir = data_dir / "logs";
    fs::create_directories(dir);
    // set_sinks replaces the list, so a second call does not write records twice.
    shared_sink()->set_sinks({daily_file_sink(dir, std::chrono::system_clock::now())});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  // Held over both lookup and registration: two threads could otherwise miss the same name, and
  // registering a duplicate throws.
  std::lock_guard lock(g_registry_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

// typeid on the reference gives the type actually thrown, not std::exception. The demangled name
// is malloc'ed and must be freed; when demangling fails the raw name is used and free() gets a
// null, which it accepts.
std::string with_failure(const std::string& message, const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string type = status == 0 && demangled ? demangled : typeid(e).name();
  std::free(demangled);
  return message + "\n" + type + ": " + e.what();
}

}  // namespace pellory::log
