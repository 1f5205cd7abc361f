#include "core/restore_boot.h"

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/backup.h"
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

std::string sqlite_failure(int code, sqlite3* conn) {
  switch (code & 0xff) {
    case SQLITE_NOTADB: return "不是 SQLite 数据库";
    case SQLITE_CORRUPT: return "文件已损坏";
    case SQLITE_CANTOPEN: return "文件打不开";
    default: return std::string("SQLite：") + (conn ? sqlite3_errmsg(conn) : sqlite3_errstr(code));
  }
}

// The first column of the first row of `sql` into `out`; false with `reason` set when the query fails. A query
// without rows leaves `out` empty.
bool first_value(sqlite3* conn, const char* sql, std::string& out, std::string& reason) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
  } else if (rc != SQLITE_DONE) {
    reason = sqlite_failure(rc, conn);
  }
  sqlite3_finalize(st);
  return reason.empty();
}

}  // namespace

std::string why_unusable(const fs::path& file) {
  sqlite3* conn = nullptr;
  std::string reason, value;
  // Read-write: closing then folds and removes the log files that reading a file in WAL mode creates beside it.
  const int rc = sqlite3_open_v2(file.string().c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    reason = sqlite_failure(rc, nullptr);
  } else {
    sqlite3_busy_timeout(conn, 5000);
    if (first_value(conn, "PRAGMA quick_check(1)", value, reason) && value != "ok")
      reason = "完整性检查没通过：" + value.substr(0, value.find('\n'));
    value.clear();
    if (reason.empty() &&
        first_value(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'customer'", value, reason) &&
        value.empty())
      reason = "里面没有客户表";
  }
  sqlite3_close_v2(conn);
  return reason;
}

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
  const std::string stamp = time_util::local_format(time_util::Clock::now(), "%Y%m%d_%H%M%S");

  // A file that cannot serve as the database never replaces it: it would stop every later start.
  if (const std::string reason = why_unusable(staged); !reason.empty()) {
    std::string why;
    const fs::path bad = backup::move_to_own_name(staged, restore / ("pending.bad-" + stamp + ".db"), why);
    if (bad.empty()) {
      logger->error("待恢复的库打不开（" + reason + "），也挪不开：" + why);
      throw RestoreError("恢复没做成：待恢复的库打不开（" + reason + "），也挪不开（" + why + "）。");
    }
    fs::remove(restore / "pending.json", ec);
    const std::string sentence = "待恢复的库打不开（" + reason + "），没有换库，已挪到 " + bad.string();
    logger->error(sentence);
    throw RestoreRefused(sentence);
  }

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

  fs::path before;  // the pre-restore copy; a name of its own when a copy of that second exists
  if (had_db) {
    // A leftover log would be replayed into the restored file; fold it into the old database first.
    bool has_sides = fs::exists(with(db_file, "-wal"), ec) || fs::exists(with(db_file, "-shm"), ec);
    if (has_sides && !fold_log(db_file)) logger->warn("换库前老库的日志没能并进去，随老库一起挪走");
    std::string why;
    before = backup::move_to_own_name(db_file, restore / ("_恢复前_" + stamp + ".db"), why);
    if (before.empty()) {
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
