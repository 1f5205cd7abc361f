// The SQLite database: pooled connections and the unit of work each request gets.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace pellory::db {

// Points the pool at the database file (called once at start-up; tests may call it again).
void open(const std::filesystem::path& db_file);
const std::filesystem::path& file();

struct Connection;

// A prepared statement of a unit of work, borrowed from its connection's cache: the same SQL is parsed once per
// connection, and the statement goes back reset and unbound when this handle ends. Converts to
// SQLite::Statement& for helpers that read rows.
class Stmt {
 public:
  Stmt(Connection& conn, const std::string& sql);
  Stmt(Stmt&& other) noexcept : conn_(other.conn_), st_(std::move(other.st_)) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  template <class... A>
  void bind(A&&... a) {
    st_->bind(std::forward<A>(a)...);
  }
  bool executeStep() { return st_->executeStep(); }
  int exec() { return st_->exec(); }
  SQLite::Column getColumn(int i) { return st_->getColumn(i); }
  bool isColumnNull(int i) const { return st_->isColumnNull(i); }
  void reset() { st_->reset(); }
  SQLite::Statement& get() { return *st_; }
  operator SQLite::Statement&() { return *st_; }

 private:
  Connection* conn_;
  std::unique_ptr<SQLite::Statement> st_;
};

// One unit of work: a pooled connection inside one transaction. Whatever is not committed is rolled back
// when the session ends. A writing session holds the application's writer lock (first come, first served)
// from its start until it ends, and its transactions begin IMMEDIATE, so the number or balance it reads
// for a write cannot be read by another writer before it commits.
class Session {
 public:
  static Session reader();
  static Session writer();

  Session(Session&&) noexcept;
  Session& operator=(Session&&) = delete;
  ~Session();

  SQLite::Database& conn();
  // Commits the work so far; the session's next use starts its next transaction (a writer keeps its turn).
  void commit();
  bool is_writer() const { return writer_; }

  // Shorthands over the connection.
  int exec(const std::string& sql);
  Stmt prepare(const std::string& sql);
  long long last_id();

 private:
  Session(std::unique_ptr<Connection> conn, bool writer);
  void ensure_open();
  std::unique_ptr<Connection> conn_;
  bool writer_ = false;
  bool open_ = true;
};

// Applies the connection settings to a new connection.
void configure(SQLite::Database& conn);

}  // namespace pellory::db
