#include <chrono>
#include <thread>
#include "core/db/internal.h"

namespace pellory::db {

// Copies the write-ahead log back into the database file on a thread of its own, so that no request waits for
// the copy and its disk flush (SQLite would otherwise run it inside the commit that crosses the threshold,
// holding up every writer behind it). A passive checkpoint never blocks readers.
Checkpointer::~Checkpointer() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::request() {
  {
    std::lock_guard lk(m_);
    if (pending_ || stop_) return;
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

// A connection per checkpoint: one every thousand pages costs little, and no handle stays open on a file
// that may be replaced (a restore) or deleted.
void Checkpointer::run() {
  for (;;) {
    {
      std::unique_lock lk(m_);
      wake_.wait(lk, [this] { return pending_ || stop_; });
      if (stop_) return;
    }
    try {
      std::lock_guard run(running_);
      SQLite::Database conn(current_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
      configure(conn);  // also opens the log: until then the connection sees no log to copy
      // The bulk beside the writers, then the pages they added meanwhile in a writer's turn: with all of the
      // log in the database file the next writer starts the log over, so it cannot grow under steady writes.
      sqlite3_wal_checkpoint_v2(conn.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      std::lock_guard turn(g_writers);
      sqlite3_wal_checkpoint_v2(conn.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (...) {
      // the file is gone or unreadable: the next request tries again
    }
    std::lock_guard lk(m_);
    pending_ = false;
  }
}

// After each commit, with the number of pages in the log. Should the thread fall far behind (a slow disk, a
// starved machine), the writer copies the log itself, as SQLite would have, so the log stays bounded. When the
// thread is itself in the middle of a copy (a flush to a busy disk can take seconds), SQLite refuses a second
// one at once; the writer then waits for it to end and copies the rest, rather than leaving the log to grow
// commit after commit. The thread cannot be waiting for this writer meanwhile: its copy in a writer's turn
// starts only after this commit's turn is given back.
int after_commit(void*, sqlite3* conn, const char* name, int frames) {
  if (frames >= 4 * Checkpointer::kFrames) {
    constexpr auto kPatience = std::chrono::seconds(30);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (sqlite3_wal_checkpoint_v2(conn, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } else if (frames >= Checkpointer::kFrames) {
    g_checkpointer.request();
  }
  return SQLITE_OK;
}

}  // namespace pellory::db
