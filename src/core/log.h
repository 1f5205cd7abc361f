// The application log: logs/app.log in the data folder, rotated at local midnight, 7 days kept.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace pellory::log {

inline constexpr const char* kMain = "korvane_factory";
inline constexpr int kKeepDays = 7;

// Attaches the one rotating file writer to every logger; false when the folder or file cannot be made.
bool setup_file(const std::filesystem::path& data_dir);

// The file writer setup_file() attaches, opened in `logs_dir` as if the clock read `now`: an app.log left
// from an earlier day is rotated and old rotated files are pruned; records then rotate by their own time.
std::shared_ptr<spdlog::sinks::sink> daily_file_sink(const std::filesystem::path& logs_dir,
                                                     std::chrono::system_clock::time_point now);

// The named logger (created on first use), writing to the file once setup_file() succeeded.
std::shared_ptr<spdlog::logger> get(const std::string& name = kMain);

// "message" followed on the next lines by the description of the caught failure.
std::string with_failure(const std::string& message, const std::exception& e);

}  // namespace pellory::log
