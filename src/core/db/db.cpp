#include "core/db/db.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace pellory::db {

struct Connection {
  std::unique_ptr<SQLite::Database> db;
};

namespace {

constexpr size_t kIdleConnections = 64;  // one per HTTP worker, so busy periods do not churn connections

std::filesystem::path g_file;
std::mutex g_pool_mutex;
std::vector<std::unique_ptr<Connection>> g_idle;

// Writers get the database in the order they asked for it. Each waiter has its own wake-up, so a release
// wakes only the next writer, not every thread in the queue.
class WriterQueue {
 public:
  void lock() {
    std::unique_lock lk(m_);
    if (!busy_ && waiters_.empty()) {
      busy_ = true;
      return;
    }
    std::condition_variable turn;
    waiters_.push_back(&turn);
    turn.wait(lk, [&] { return !busy_ && waiters_.front() == &turn; });
    waiters_.pop_front();
    busy_ = true;
  }
  void unlock() {
    std::lock_guard lk(m_);
    busy_ = false;
    if (!waiters_.empty()) waiters_.front()->notify_one();
  }

 private:
  std::mutex m_;
  bool busy_ = false;
  std::deque<std::condition_variable*> waiters_;
};
WriterQueue g_writers;

std::unique_ptr<Connection> take() {
  {
    std::lock_guard lk(g_pool_mutex);
    if (!g_idle.empty()) {
      auto c = std::move(g_idle.back());
      g_idle.pop_back();
      return c;
    }
  }
  auto c = std::make_unique<Connection>();
  c->db = std::make_unique<SQLite::Database>(g_file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                  SQLite::OPEN_FULLMUTEX);
  configure(*c->db);
  return c;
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
  std::lock_guard lk(g_pool_mutex);
  g_idle.clear();
  g_file = db_file;
}

const std::filesystem::path& file() { return g_file; }

Session::Session(std::unique_ptr<Connection> conn, bool writer) : conn_(std::move(conn)), writer_(writer) {}

// After a commit the next transaction begins only when the session is used again.
void Session::ensure_open() {
  if (open_) return;
  conn_->db->exec(writer_ ? "BEGIN IMMEDIATE" : "BEGIN");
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
  s.conn_->db->exec("BEGIN");
  return s;
}

Session Session::writer() {
  g_writers.lock();
  try {
    Session s(take(), true);
    s.conn_->db->exec("BEGIN IMMEDIATE");
    return s;
  } catch (...) {
    g_writers.unlock();
    throw;
  }
}

Session::Session(Session&& other) noexcept
    : conn_(std::move(other.conn_)), writer_(other.writer_), open_(other.open_) {
  other.writer_ = false;
}

Session::~Session() {
  if (conn_) {
    bool healthy = true;
    try {
      if (sqlite3_get_autocommit(conn_->db->getHandle()) == 0) conn_->db->exec("ROLLBACK");
    } catch (...) {
      healthy = false;
    }
    if (healthy) give_back(std::move(conn_));
  }
  if (writer_) g_writers.unlock();
}

void Session::commit() {
  if (!open_) return;
  conn_->db->exec("COMMIT");
  open_ = false;
}

}  // namespace pellory::db
