/*
 * Moves a prepared statement out of its connection's idle cache for the handle's lifetime, so two
 * live handles on the same SQL hold separate statements.
 */
#include "core/db/internal.h"

namespace pellory::db {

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
  // A handle that was moved from has no statement to return.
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

}  // namespace pellory::db
