#include "core/db/db.h"

#include "core/db/internal.h"

namespace pellory::db {

namespace {

constexpr size_t kIdleConnections = 64;  // one per HTTP worker, so busy periods do not churn connections

std::filesystem::path g_file;
std::mutex g_pool_mutex;
std::vector<std::unique_ptr<Connection>> g_idle;

}  // namespace

WriterQueue g_writers;

namespace {
// Writers take turns on one connection of their own: its page cache and prepared statements stay warm, since no
// other connection changes the file between its transactions. Guarded by g_writers.
std::unique_ptr<Connection> g_writer_conn;
}  // namespace

Checkpointer g_checkpointer;

std::filesystem::path current_file() {
  std::lock_guard lk(g_pool_mutex);
  return g_file;
}

namespace {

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
  // Reads go through a memory map of the file (up to 1 GiB) instead of one system call per page: a statement or a
  // report over years of one customer reads thousands of scattered pages, and the map halves its time.
  conn.exec("PRAGMA mmap_size=1073741824");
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
