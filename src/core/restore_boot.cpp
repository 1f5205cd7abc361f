#include "core/restore_boot.h"

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/log.h"
#include "core/time_util.h"
#include "platform/files.h"

namespace pellory::restore_boot {

namespace fs = std::filesystem;

namespace {

const char* const kSides[] = {"-wal", "-shm"};

fs::path with(const fs::path& p, const char* suffix) { return p.string() + suffix; }

// Folds the write-ahead log into the database file and truncates it, with plain SQLite: the program's own
// database layer is not running yet. False when the log could not be folded in.
bool fold_log(const fs::path& db) {
  sqlite3* conn = nullptr;
  bool ok = sqlite3_open_v2(db.string().c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(conn, 5000);
    ok = sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close_v2(conn);
  return ok;
}

std::string text_of(const nlohmann::json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return "";
  return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
}

bool move(const fs::path& from, const fs::path& to, std::string& why) { return platform::replace_file(from, to, why); }

}  // namespace

std::string apply_pending(const fs::path& data_dir, const fs::path& db_file) {
  auto logger = log::get();
  const fs::path restore = data_dir / "restore";
  const fs::path staged = restore / "pending.db";
  std::error_code ec;
  if (!fs::exists(staged, ec)) return "";

  nlohmann::json note = nlohmann::json::object();
  {
    std::ifstream in(restore / "pending.json", std::ios::binary);
    if (in) note = nlohmann::json::parse(in, nullptr, false);
    if (note.is_discarded()) note = nlohmann::json::object();
  }
  std::string name = text_of(note, "name"), at = text_of(note, "at");
  if (name.empty()) name = "云端备份";
  if (at.empty()) at = "时间未记录";
  const fs::path before = restore / ("_恢复前_" + time_util::local_format(time_util::Clock::now(), "%Y%m%d_%H%M%S") + ".db");

  const bool had_db = fs::exists(db_file, ec);
  std::vector<std::pair<fs::path, fs::path>> moved;  // (from, to), to be undone on failure
  auto undo = [&]() {
    bool back = true;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      std::string why;
      back = move(it->second, it->first, why) && back;
    }
    return back;
  };
  auto side_failure = [&](const fs::path& side, const std::string& why) {
    undo();
    logger->error("换库前老库改名失败");
    throw RestoreError("恢复没做成：老库文件被占用（" + side.string() + "：" + why + "）。这次恢复安排还在，关掉可能正在读它的程序（杀毒/网盘同步）后重新打开就行。");
  };

  if (had_db) {
    fs::create_directories(restore, ec);
    // A leftover log would be replayed into the restored file; fold it into the old database first.
    bool has_sides = fs::exists(with(db_file, "-wal"), ec) || fs::exists(with(db_file, "-shm"), ec);
    if (has_sides && !fold_log(db_file)) logger->warn("换库前老库的日志没能并进去，随老库一起挪走");
    std::string why;
    if (!move(db_file, before, why)) {
      logger->error("换库前老库改名失败\n" + why);
      throw RestoreError("恢复没做成：老库文件被占用（" + why + "）。这次恢复安排还在，关掉可能正在读它的程序（杀毒/网盘同步）后重新打开就行。");
    }
    moved.emplace_back(db_file, before);
    for (const char* suffix : kSides) {
      const fs::path side = with(db_file, suffix);
      if (!fs::exists(side, ec)) continue;
      if (!move(side, with(before, suffix), why)) side_failure(side, why);
      moved.emplace_back(side, with(before, suffix));
    }
  } else {
    for (const char* suffix : kSides) {
      const fs::path side = with(db_file, suffix);
      if (fs::exists(side, ec) && !fs::remove(side, ec)) side_failure(side, ec.message());
    }
  }

  std::string why;
  if (!move(staged, db_file, why)) {
    if (had_db && !undo()) logger->error("换库失败，老库也没能改回来：" + before.string());
    logger->error("启动换库失败\n" + why);
    if (had_db) throw RestoreError("恢复没做成：换库时出错（" + why + "）。老库已经改回原位，继续开单不受影响。");
    throw RestoreError("恢复没做成：换库时出错（" + why + "）。原来的库不存在，程序会当成新装。");
  }
  platform::flush_folder(db_file.parent_path());
  fs::remove(restore / "pending.json", ec);

  logger->info("启动换库完成：" + staged.string() + " → " + db_file.string() + "（恢复前的库：" +
               (had_db ? before.string() : std::string("无")) + "）");
  if (had_db)
    return "已按计划恢复：" + name + "（" + at + "）。恢复前的库留在 " + before.string() +
           "。请核对客户欠款和库存，确认无误后可以把那份旧库删掉。";
  return "已按计划恢复：" + name + "（" + at + "）。这台机器原来没有库，直接用恢复出来的这份。";
}

void put_back(const fs::path& copy, const fs::path& db_file) {
  const fs::path incoming = with(db_file, ".putback");
  fs::copy_file(copy, incoming, fs::copy_options::overwrite_existing);
  for (const char* suffix : kSides) fs::remove(with(db_file, suffix));
  std::string why;
  if (!move(incoming, db_file, why)) throw std::runtime_error(why);
  platform::flush_folder(db_file.parent_path());
}

}  // namespace pellory::restore_boot
