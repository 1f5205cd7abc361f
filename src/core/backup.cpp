#include "core/backup.h"

#include <algorithm>
#include <vector>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>

#include "core/time_util.h"

namespace pellory::backup {

namespace fs = std::filesystem;

void online_copy(const fs::path& source, const fs::path& target) {
  SQLite::Database src(source.string(), SQLite::OPEN_READONLY);
  src.setBusyTimeout(5000);
  SQLite::Database dst(target.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  SQLite::Backup copy(dst, src);
  copy.executeStep(-1);
}

int prune(const fs::path& dir, const std::string& prefix, int keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && name.size() > prefix.size() + 3 && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - 3, 3, ".db") == 0)
      files.emplace_back(e.last_write_time(ec), e.path());
  }
  std::sort(files.begin(), files.end());
  int cleaned = 0;
  for (size_t i = 0; i + keep < files.size(); ++i)
    if (fs::remove(files[i].second, ec)) ++cleaned;
  return cleaned;
}

Made on_demand(const fs::path& db_file, const fs::path& backup_dir) {
  fs::create_directories(backup_dir);
  Made made;
  made.file = backup_dir /
              ("korvane_factory_" + time_util::local_format(time_util::Clock::now(), "%Y%m%d_%H%M%S") + ".db");
  online_copy(db_file, made.file);
  made.size = fs::file_size(made.file);
  made.cleaned = prune(backup_dir, "korvane_factory_", KEEP_BACKUPS);
  return made;
}

}  // namespace pellory::backup
