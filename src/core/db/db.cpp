#include "core/db/db.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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

namespace {

constexpr size_t kIdleConnections = 64;  // one per HTTP worker, so busy periods do not churn connections

std::filesystem::path g_file;
std::mutex g_pool_mutex;
std::vector<std::unique_ptr<Connection>> g_idle;

// Writers get the database in the order they asked for it. Each waiter has its own wake-up, so a release
// wakes only the next writer, not every thread in the queue. The wake-up is signalled after the queue's mutex is
// released: a writer woken while the releasing thread still held it would at once sleep again on the mutex, and
// on a busy machine each of those sleeps costs about as long as a short write.
class WriterQueue {
 public:
  void lock() {
    std::unique_lock lk(m_);
    if (!busy_ && waiters_.empty()) {
      busy_ = true;
      return;
    }
    auto turn = std::make_shared<std::condition_variable>();
    waiters_.push_back(turn);
    turn->wait(lk, [&] { return !busy_ && waiters_.front() == turn; });
    waiters_.pop_front();
    busy_ = true;
  }

  void unlock() {
    std::shared_ptr<std::condition_variable> next;  // kept alive here until it is signalled
    {
      std::lock_guard lk(m_);
      busy_ = false;
      if (!waiters_.empty()) next = waiters_.front();
    }
    if (next) next->notify_one();
  }

 private:
  std::mutex m_;
  bool busy_ = false;
  std::deque<std::shared_ptr<std::condition_variable>> waiters_;
};
WriterQueue g_writers;
// Writers take turns on one connection of their own: its page cache and prepared statements stay warm, since no
// other connection changes the file between its transactions. Guarded by g_writers.
std::unique_ptr<Connection> g_writer_conn;

std::filesystem::path current_file() {
  std::lock_guard lk(g_pool_mutex);
  return g_file;
}

// Copies the write-ahead log back into the database file on a thread of its own, so that no request waits for
// the copy and its disk flush (SQLite would otherwise run it inside the commit that crosses the threshold,
// holding up every writer behind it). A passive checkpoint never blocks readers.
class Checkpointer {
 public:
  static constexpr int kFrames = 1000;  // SQLite's own threshold

  ~Checkpointer() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void request() {
    {
      std::lock_guard lk(m_);
      if (pending_ || stop_) return;
      pending_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

  // Held while a checkpoint runs; db::open holds it while it points the pool at another file.
  std::mutex& running() { return running_; }

 private:
  // A connection per checkpoint: one every thousand pages costs little, and no handle stays open on a file
  // that may be replaced (a restore) or deleted.
  void run() {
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

  std::mutex m_, running_;
  std::condition_variable wake_;
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};
Checkpointer g_checkpointer;

// After each commit, with the number of pages in the log. Should the thread fall far behind (a slow disk, a
// starved machine), the writer copies the log itself, as SQLite would have, so the log stays bounded.
int after_commit(void*, sqlite3* conn, const char* name, int frames) {
  if (frames >= 4 * Checkpointer::kFrames)
    sqlite3_wal_checkpoint_v2(conn, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  else if (frames >= Checkpointer::kFrames) g_checkpointer.request();
  return SQLITE_OK;
}

std::unique_ptr<Connection> connect() {
  // A connection serves one unit of work at a time, on one thread, so SQLite's own per-call mutex is not needed.
  auto c = std::make_unique<Connection>();
  c->db = std::make_unique<SQLite::Database>(current_file().string(), SQLite::OPEN_READWRITE |
                                                                          SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
  configure(*c->db);
  sqlite3_wal_hook(c->db->getHandle(), after_commit, nullptr);  // replaces SQLite's checkpoint in the commit
  return c;
}

std::unique_ptr<Connection> take() {
  {
    std::lock_guard lk(g_pool_mutex);
    if (!g_idle.empty()) {
      auto c = std::move(g_idle.back());
      g_idle.pop_back();
      return c;
    }
  }
  return connect();
}

// Transaction control goes through the statement cache too: it runs on every request.
void run(Connection& c, const std::string& sql) {
  Stmt st(c, sql);
  st.exec();
}

void give_back(std::unique_ptr<Connection> c) {
  std::lock_guard lk(g_pool_mutex);
  if (g_idle.size() < kIdleConnections) g_idle.push_back(std::move(c));
}

}  // namespace

void configure(SQLite::Database& conn) {
  // The wait comes first: a new connection's first statements may meet another writer or a checkpoint.
  conn.setBusyTimeout(5000);
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec("PRAGMA foreign_keys=ON");
  conn.exec("PRAGMA synchronous=NORMAL");
}

void open(const std::filesystem::path& db_file) {
  std::lock_guard checkpoints(g_checkpointer.running());
  g_writers.lock();
  g_writer_conn.reset();
  {
    std::lock_guard lk(g_pool_mutex);
    g_idle.clear();
    g_file = db_file;
  }
  g_writers.unlock();
}

const std::filesystem::path& file() { return g_file; }

Stmt::Stmt(Connection& conn, const std::string& sql) : conn_(&conn) {
  if (auto it = conn.idle.find(sql); it != conn.idle.end() && !it->second.empty()) {
    st_ = std::move(it->second.back());
    it->second.pop_back();
    --conn.idle_count;
    return;
  }
  st_ = std::make_unique<SQLite::Statement>(*conn.db, sql);
}

Stmt::~Stmt() {
  if (!st_) return;
  st_->tryReset();
  try {
    st_->clearBindings();
  } catch (...) {
    return;  // never reuse a statement in doubt
  }
  if (conn_->idle_count >= Connection::kMaxIdle) {
    conn_->idle.clear();
    conn_->idle_count = 0;
  }
  conn_->idle[st_->getQuery()].push_back(std::move(st_));
  ++conn_->idle_count;
}

Stmt Session::prepare(const std::string& sql) {
  ensure_open();
  return Stmt(*conn_, sql);
}

Session::Session(std::unique_ptr<Connection> conn, bool writer) : conn_(std::move(conn)), writer_(writer) {}

// After a commit the next transaction begins only when the session is used again.
void Session::ensure_open() {
  if (open_) return;
  run(*conn_, writer_ ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

SQLite::Database& Session::conn() {
  ensure_open();
  return *conn_->db;
}

int Session::exec(const std::string& sql) {
  ensure_open();
  return conn_->db->exec(sql);
}
long long Session::last_id() { return conn_->db->getLastInsertRowid(); }

Session Session::reader() {
  Session s(take(), false);
  run(*s.conn_, "BEGIN");
  return s;
}

Session Session::writer() {
  g_writers.lock();
  std::unique_ptr<Connection> c;
  try {
    c = g_writer_conn ? std::move(g_writer_conn) : connect();
  } catch (...) {
    g_writers.unlock();
    throw;
  }
  Session s(std::move(c), true);  // from here the session gives the turn back, also when BEGIN fails
  run(*s.conn_, "BEGIN IMMEDIATE");
  return s;
}

Session::Session(Session&& other) noexcept
    : conn_(std::move(other.conn_)), writer_(other.writer_), open_(other.open_) {
  other.writer_ = false;
}

Session::~Session() {
  if (conn_) {
    bool healthy = true;
    try {
      if (sqlite3_get_autocommit(conn_->db->getHandle()) == 0) run(*conn_, "ROLLBACK");
    } catch (...) {
      healthy = false;
    }
    if (healthy && writer_) g_writer_conn = std::move(conn_);
    else if (healthy) give_back(std::move(conn_));
  }
  if (writer_) g_writers.unlock();
}

void Session::commit() {
  if (!open_) return;
  run(*conn_, "COMMIT");
  open_ = false;
}

}  // namespace pellory::db
