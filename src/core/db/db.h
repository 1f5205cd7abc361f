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

class Pool;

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

  SQLite::Database& conn() { return *conn_; }
  // Commits the work so far; a writing session then starts its next transaction at once.
  void commit();
  bool is_writer() const { return writer_; }

  // Shorthands over the connection.
  int exec(const std::string& sql) { return conn_->exec(sql); }
  SQLite::Statement prepare(const std::string& sql) { return SQLite::Statement(*conn_, sql); }
  long long last_id() { return conn_->getLastInsertRowid(); }

 private:
  Session(std::unique_ptr<SQLite::Database> conn, bool writer);
  std::unique_ptr<SQLite::Database> conn_;
  bool writer_ = false;
};

// Applies the connection settings to a new connection.
void configure(SQLite::Database& conn);

}  // namespace pellory::db
