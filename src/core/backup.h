// Consistent copies of the live database through SQLite's online backup interface: the boss's on-demand copies,
// the automatic ones (at start-up and nightly at 03:00), their pruning and their listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellory::backup {

inline constexpr int KEEP_BACKUPS = 30;  // on-demand copies kept
inline constexpr int KEEP = 30;          // automatic copies kept
inline constexpr int BACKUP_HOUR = 3;
inline constexpr const char* kPrefix = "korvane_factory_";

// Moves `from` to `wanted`, or, when a file of that name exists, to the first free name with "_2", "_3", …
// before its extension; an existing file is never replaced. Returns the name taken, or an empty path with `error`
// saying why the move failed.
std::filesystem::path move_to_own_name(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                       std::string& error);

// Copies the database file `source` into `target` while the service keeps running, and returns the name the copy
// took (`target`, or a name of its own when a copy of that name exists). The copy is written to a ".part" file of
// its own and moved once both connections are closed, so a failed copy never carries a backup's name; the partial
// file is deleted on failure, and ".part" files in the folder older than an hour (left by a crash) go first.
std::filesystem::path online_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes all but the newest `keep` files in `dir` (not its sub-folders) named prefix + anything + ".db",
// by modification time; returns how many were deleted. Files that cannot be deleted are skipped.
int prune(const std::filesystem::path& dir, const std::string& prefix, int keep);
// The same, newest by name: the names carry the time, and "_2", "_3", … after it count up within one second.
int prune_by_name(const std::filesystem::path& dir, const std::string& prefix, int keep);

struct Made {
  std::filesystem::path file;
  std::uintmax_t size = 0;
  int cleaned = 0;
};

// The boss's on-demand backup: backup/korvane_factory_YYYYMMDD_HHMMSS.db ("_2", … within one second), keeping
// the newest 30.
Made on_demand(const std::filesystem::path& db_file, const std::filesystem::path& backup_dir);

// One automatic backup into backup/auto, then pruning; logs and returns nothing on failure, never throws.
std::optional<std::filesystem::path> backup_now(const std::filesystem::path& db_file,
                                                const std::filesystem::path& backup_dir);

// The copy taken before a start-up upgrades an existing file: backup/premigrate/korvane_factory_YYYYMMDD_HHMMSS.db,
// in a folder of its own that pruning and the backup list leave alone. Throws when the copy could not be made.
std::filesystem::path premigrate_copy(const std::filesystem::path& db_file, const std::filesystem::path& backup_dir);

// The next local hour:minute:00 strictly after `now` (exactly that moment counts as passed).
std::chrono::system_clock::time_point next_daily(std::chrono::system_clock::time_point now, int hour, int minute);

// Starts the nightly loop in the background thread "auto-backup", which ends with the process.
void start(const std::filesystem::path& db_file, const std::filesystem::path& backup_dir);

// A local copy as the backup screen lists it: the file's name only, never its path.
struct Copy {
  std::string name;
  std::string kind;  // "auto" or "manual"
  std::uintmax_t size = 0;
  std::string time;  // modification time, "2026-10-31 03:00:00"
};
// The copies in backup/ and backup/auto/, newest first.
std::vector<Copy> list_copies(const std::filesystem::path& backup_dir);

}  // namespace pellory::backup
