/*
 * Makes, names, thins out and lists copies of the SQLite database. Copies on demand go to the
 * backup folder itself, automatic ones to "auto" and those made before an upgrade to "premigrate".
 * All three kinds are written under a temporary ".part" name and moved to their final name only
 * after being flushed, so an unfinished copy is not taken for a backup. A detached thread makes
 * the automatic copy once a day.
 */
#include "core/backup.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/time_util.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pellory::backup {

namespace fs = std::filesystem;

namespace {

// At least one character must stand between the prefix and ".db". Temporary names end in ".part",
// so copies still being written are neither listed nor pruned.
bool is_copy_name(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() + 3 && name.rfind(prefix, 0) == 0 &&
         name.compare(name.size() - 3, 3, ".db") == 0;
}

// A folder that cannot be opened gives an empty list instead of an exception. Subfolders are not
// entered, so a search of the backup folder does not pick up the automatic or premigrate copies.
std::vector<fs::path> copies_in(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) && is_copy_name(e.path().filename().string(), prefix)) out.push_back(e.path());
  return out;
}

// A ".part" file older than an hour was left by a copy that crashed; a younger one may be a copy still being
// written by another thread.
void remove_stale_parts(const fs::path& dir) {
  // Uses the file system's own clock, because the write times it is compared with are on that
  // clock.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(e.path(), time_ec);
    if (!time_ec && written < cutoff) fs::remove(e.path(), time_ec);
  }
}

// Sorts copies' names in time order: the name up to the end of its time stamp, then the counter that a copy made
// in the same second carries ("_2" after none, "_10" after "_9").
std::tuple<std::string, unsigned long, std::string> time_order(const std::string& name, size_t prefix_len) {
  // The stamp is 15 characters long. With a prefix of 4 it ends at index 19:
  // "abc_20260102_030405_2.db" has an underscore there and gives counter 2, while the name without
  // "_2" has a dot there and keeps 0.
  const size_t stamp_end = std::min(name.size(), prefix_len + std::string("YYYYMMDD_HHMMSS").size());
  unsigned long counter = 0;
  if (stamp_end < name.size() && name[stamp_end] == '_') counter = std::strtoul(name.c_str() + stamp_end + 1, nullptr, 10);
  return {name.substr(0, stamp_end), counter, name};
}

// The stamp goes down to the second, so two copies in one second ask for the same name;
// move_to_own_name then tells them apart.
fs::path stamped(const fs::path& dir) {
  return dir / (std::string(kPrefix) + time_util::local_format(time_util::Clock::now(), "%Y%m%d_%H%M%S") + ".db");
}

}  // namespace

// Tries the wanted name, then "_2", "_3" and so on up to "_1000". The move itself reports a taken
// name, so there is no gap between a check and the move in which another thread could claim it.
// Returns an empty path when it gives up.
fs::path move_to_own_name(const fs::path& from, const fs::path& wanted, std::string& error) {
  const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
  for (int n = 1; n <= 1000; ++n) {
    const fs::path to = n == 1 ? wanted : wanted.parent_path() / (stem + "_" + std::to_string(n) + ext);
    switch (platform::move_no_replace(from, to, error)) {
      case platform::MoveResult::Moved: return to;
      case platform::MoveResult::Taken: continue;
      case platform::MoveResult::Failed: return {};
    }
  }
  error = "同一秒的同名文件太多：" + wanted.string();
  return {};
}

// Returns the path the copy really got, which may carry a counter, so callers must use the result
// and not the target they passed. The target's folder must already exist. Failures are thrown.
fs::path online_copy(const fs::path& source, const fs::path& target) {
  remove_stale_parts(target.parent_path());
  // A name of its own: another copy may be under way toward the same target.
  const fs::path part = target.string() + "." + crypto::to_hex(crypto::random_bytes(4)) + ".part";
  std::error_code ec;
  try {
    {
      // The inner block ends both connections before the file is flushed and moved.
      SQLite::Database src(source.string(), SQLite::OPEN_READONLY);
      // Waits up to 5 seconds for a lock held by another connection, since the program may be
      // writing meanwhile.
      src.setBusyTimeout(5000);
      // Declared after the source, so the destination closes first, also when the copy throws.
      SQLite::Database dst(part.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      SQLite::Backup copy(dst, src);
      copy.executeStep(-1);
    }
    // Flushed before the move, so that the final name does not appear ahead of the data on disk.
    platform::flush_file(part);
    std::string why;
    const fs::path placed = move_to_own_name(part, target, why);
    if (placed.empty()) throw std::runtime_error("备份改名失败：" + why);
    return placed;
  } catch (...) {
    // Uses the error code form, so that trouble deleting the partial file does not replace the
    // exception being passed on.
    fs::remove(part, ec);
    throw;
  }
}

int prune(const fs::path& dir, const std::string& prefix, int keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (const auto& p : copies_in(dir, prefix)) files.emplace_back(fs::last_write_time(p, ec), p);
  std::sort(files.begin(), files.end());
  int cleaned = 0;
  // Sorted oldest first, so with 12 files and 10 to keep, indexes 0 and 1 go. Adding to the index
  // instead of subtracting from the size avoids wrapping below zero when there are fewer files
  // than the limit.
  for (size_t i = 0; i + keep < files.size(); ++i)
    if (fs::remove(files[i].second, ec)) ++cleaned;
  return cleaned;
}

// Goes by the stamp and counter in the name, so a changed modification time does not alter which
// copies count as oldest.
int prune_by_name(const fs::path& dir, const std::string& prefix, int keep) {
  auto files = copies_in(dir, prefix);
  std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
    return time_order(a.filename().string(), prefix.size()) < time_order(b.filename().string(), prefix.size());
  });
  std::error_code ec;
  int cleaned = 0;
  for (size_t i = 0; i + keep < files.size(); ++i)
    if (fs::remove(files[i], ec)) ++cleaned;
  return cleaned;
}

// Unlike the automatic backup, this lets failures reach the caller. Pruning covers only the copies
// directly in the backup folder.
Made on_demand(const fs::path& db_file, const fs::path& backup_dir) {
  fs::create_directories(backup_dir);
  Made made;
  made.file = online_copy(db_file, stamped(backup_dir));
  made.size = fs::file_size(made.file);
  made.cleaned = prune(backup_dir, kPrefix, KEEP_BACKUPS);
  return made;
}

// Throws when the copy cannot be made, which stops the upgrade before it changes anything. These
// copies are not pruned here.
fs::path premigrate_copy(const fs::path& db_file, const fs::path& backup_dir) {
  const fs::path dir = backup_dir / "premigrate";
  fs::create_directories(dir);
  return online_copy(db_file, stamped(dir));
}

// Catches standard exceptions and logs them, so a failed backup ends neither the start of the
// program nor the daily thread.
std::optional<fs::path> backup_now(const fs::path& db_file, const fs::path& backup_dir) {
  try {
    const fs::path dir = backup_dir / "auto";
    fs::create_directories(dir);
    const fs::path file = online_copy(db_file, stamped(dir));
    prune_by_name(dir, kPrefix, KEEP);
    log::get()->info("自动备份完成：" + file.filename().string() + "（" +
                     std::to_string(fs::file_size(file) / 1024) + " KB）");
    return file;
  } catch (const std::exception& e) {
    log::get()->error(log::with_failure("自动备份失败", e));
    return std::nullopt;
  }
}

std::chrono::system_clock::time_point next_daily(std::chrono::system_clock::time_point now, int hour, int minute) {
  std::tm at = platform::local_time(std::chrono::system_clock::to_time_t(now));
  at.tm_hour = hour;
  at.tm_min = minute;
  at.tm_sec = 0;
  // Lets mktime work out whether daylight saving time applies at the wanted hour, which may differ
  // from now.
  at.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&at));
  // The result is strictly later than now: for 02:00, a call at 01:30 gives today and a call at
  // exactly 02:00 gives tomorrow.
  if (when <= now) {
    // Moves on by a calendar day, not 24 hours, so the clock time holds across a daylight saving
    // change. mktime carries overflow: January 32 becomes February 1. The flag is reset because
    // the first call filled it in.
    at.tm_mday += 1;
    at.tm_isdst = -1;
    when = std::chrono::system_clock::from_time_t(std::mktime(&at));
  }
  return when;
}

void start(const fs::path& db_file, const fs::path& backup_dir) {
  // The paths are captured by value, because the detached thread outlives this call.
  std::thread([db_file, backup_dir] {
    platform::name_this_thread("auto-backup");
    for (;;) {
      std::this_thread::sleep_until(next_daily(std::chrono::system_clock::now(), BACKUP_HOUR, 0));
      backup_now(db_file, backup_dir);
    }
  }).detach();
}

std::vector<Copy> list_copies(const fs::path& backup_dir) {
  std::vector<Copy> out;
  std::error_code ec;
  // Copies made before an upgrade are left out of this list.
  for (const auto& [dir, kind] : {std::pair{backup_dir, "manual"}, std::pair{backup_dir / "auto", "auto"}}) {
    for (const auto& p : copies_in(dir, kPrefix)) {
      Copy c;
      c.name = p.filename().string();
      c.kind = kind;
      c.size = fs::file_size(p, ec);
      // A file whose size cannot be read, for instance because it was pruned meanwhile, is
      // skipped.
      if (ec) continue;
      c.time = time_util::local_format(time_util::from_file_time(fs::last_write_time(p, ec)), "%Y-%m-%d %H:%M:%S");
      out.push_back(std::move(c));
    }
  }
  const size_t prefix_len = std::string(kPrefix).size();
  std::sort(out.begin(), out.end(), [&](const Copy& a, const Copy& b) {
    // Newest first. The time text runs from year to second, so comparing it as text follows time;
    // copies with equal times are ordered by the stamp and counter in their names.
    return a.time != b.time ? a.time > b.time : time_order(a.name, prefix_len) > time_order(b.name, prefix_len);
  });
  return out;
}

}  // namespace pellory::backup
