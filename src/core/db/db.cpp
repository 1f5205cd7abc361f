#include "core/db/db.h"

#include <sqlite3.h>

#include <condition_variable>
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

// A ticket lock: writers get the database in the order they asked for it.
class WriterQueue {
 public:
  void lock() {
    std::unique_lock lk(m_);
    unsigned long long ticket = next_++;
    cv_.wait(lk, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard lk(m_);
    ++serving_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  unsigned long long next_ = 0;
  unsigned long long serving_ = 0;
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

SQLite::Database& Session::conn() { return *conn_->db; }
int Session::exec(const std::string& sql) { return conn_->db->exec(sql); }
long long Session::last_id() { return conn_->db->getLastInsertRowid(); }

Session Session::reader() {
  Session s(take(), false);
  s.exec("BEGIN");
  return s;
}

Session Session::writer() {
  g_writers.lock();
  try {
    Session s(take(), true);
    s.exec("BEGIN IMMEDIATE");
    return s;
  } catch (...) {
    g_writers.unlock();
    throw;
  }
}

Session::Session(Session&& other) noexcept : conn_(std::move(other.conn_)), writer_(other.writer_) {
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
  exec("COMMIT");
  exec(writer_ ? "BEGIN IMMEDIATE" : "BEGIN");
}

}  // namespace pellory::db
