// Consistent copies of the live database through SQLite's online backup interface, and their pruning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pellory::backup {

inline constexpr int KEEP_BACKUPS = 30;

// Copies the database file `source` into `target` while the service keeps running.
void online_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes all but the newest `keep` files in `dir` (not its sub-folders) named prefix + anything + ".db",
// by modification time; returns how many were deleted. Files that cannot be deleted are skipped.
int prune(const std::filesystem::path& dir, const std::string& prefix, int keep);

struct Made {
  std::filesystem::path file;
  std::uintmax_t size = 0;
  int cleaned = 0;
};

// The boss's on-demand backup: backup/korvane_factory_YYYYMMDD_HHMMSS.db, keeping the newest 30.
Made on_demand(const std::filesystem::path& db_file, const std::filesystem::path& backup_dir);

}  // namespace pellory::backup
