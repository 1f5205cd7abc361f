// What the database files share: the connection with its statement cache, the writer queue, the checkpointer
// and the file the pool points at.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"

namespace pellory::db {

struct Connection {
  std::unique_ptr<SQLite::Database> db;
  // Idle prepared statements by their SQL. Texts built per request (filters, sorting) would grow it without
  // end, so when it is full it is emptied and starts over: one-off texts do not crowd out the frequent ones for
  // good, and the frequent ones are prepared again once.
  std::unordered_map<std::string, std::vector<std::unique_ptr<SQLite::Statement>>> idle;
  size_t idle_count = 0;
  static constexpr size_t kMaxIdle = 100;

  ~Connection() { idle.clear(); }  // statements are finalized before their connection closes
};

// Writers get the database in the order they asked for it; writer_queue.cpp says how.
class WriterQueue {
 public:
  void lock();
  void unlock();

 private:
  std::mutex m_;
  bool busy_ = false;
  std::deque<std::shared_ptr<std::condition_variable>> waiters_;
};

// Copies the write-ahead log back into the database file on a thread of its own; checkpointer.cpp says why.
class Checkpointer {
 public:
  static constexpr int kFrames = 1000;  // SQLite's own threshold

  ~Checkpointer();
  void request();
  // Held while a checkpoint runs; db::open holds it while it points the pool at another file.
  std::mutex& running() { return running_; }

 private:
  void run();

  std::mutex m_, running_;
  std::condition_variable wake_;
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};

// Both live in db.cpp, in this order, so that the checkpointer's thread is joined before the queue it uses ends.
extern WriterQueue g_writers;
extern Checkpointer g_checkpointer;

std::filesystem::path current_file();

// SQLite's commit hook on every connection, with the number of pages in the log.
int after_commit(void*, sqlite3* conn, const char* name, int frames);

}  // namespace pellory::db
