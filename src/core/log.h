// The application log: logs/app.log in the data folder, rotated at local midnight, 7 days kept.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace pellory::log {

inline constexpr const char* kMain = "korvane_factory";
inline constexpr int kKeepDays = 7;

// Attaches the one rotating file writer to every logger; false when the folder or file cannot be made.
bool setup_file(const std::filesystem::path& data_dir);

// The named logger (created on first use), writing to the file once setup_file() succeeded.
std::shared_ptr<spdlog::logger> get(const std::string& name = kMain);

// "message" followed on the next lines by the description of the caught failure.
std::string with_failure(const std::string& message, const std::exception& e);

}  // namespace pellory::log
