/*
 * Declares the labor module's storage and its HTTP surface. tables() returns the definitions of
 * the worker and work_log tables with their indexes, and routes() binds each path to its handler,
 * so a request goes from the router straight into one of those functions. Neither function opens a
 * database session or keeps state.
 */
#include "modules/labor/labor.h"

#include "modules/labor/internal.h"

namespace pellory::modules::labor {

// The statements use IF NOT EXISTS, so a database that already has a table keeps its old shape and
// a column added here does not reach it. In work_log an empty clock_out marks a stint still open,
// and void = 1 withdraws a row without deleting it.
std::vector<db::Table> tables() {
  return {{"worker",
           "CREATE TABLE IF NOT EXISTS worker ("
           "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
           "name VARCHAR(40) NOT NULL, "
           "phone VARCHAR(20), "
           "role_note VARCHAR(40), "
           "hour_price INTEGER DEFAULT 0, "
           "active INTEGER DEFAULT 1, "
           "created_at DATETIME)",
           {"CREATE INDEX IF NOT EXISTS ix_worker_active ON worker (active)"}},
          {"work_log",
           "CREATE TABLE IF NOT EXISTS work_log ("
           "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
           "worker_id INTEGER NOT NULL REFERENCES worker (id), "
           "day VARCHAR(10) NOT NULL, "
           "clock_in VARCHAR(5) NOT NULL, "
           "clock_out VARCHAR(5), "
           "hours REAL DEFAULT 0, "
           "hour_price INTEGER DEFAULT 0, "
           "content VARCHAR(200), "
           "remark VARCHAR(200), "
           "created_by VARCHAR(40), "
           "void INTEGER DEFAULT 0, "
           "void_at DATETIME, "
           "void_by VARCHAR(40), "
           "created_at DATETIME)",
           {"CREATE INDEX IF NOT EXISTS ix_work_log_worker_id ON work_log (worker_id)",
            "CREATE INDEX IF NOT EXISTS ix_work_log_day ON work_log (day)",
            "CREATE INDEX IF NOT EXISTS ix_work_log_void ON work_log (void)",
            // The overlap test and the board read one worker's stints of one day.
            "CREATE INDEX IF NOT EXISTS ix_work_log_worker_day ON work_log (worker_id, day)"}}};
}

// The handlers take {wid} and {lid} by name, so renaming a placeholder here means changing the
// matching path_int call too.
void routes(http::Router& r) {
  r.get("/api/labor/workers", list_workers);
  r.post("/api/labor/workers", create_worker);
  r.put("/api/labor/workers/{wid}", update_worker);
  r.post("/api/labor/workers/{wid}/disable", disable_worker);
  r.post("/api/labor/workers/{wid}/enable", enable_worker);
  r.del("/api/labor/workers/{wid}", delete_worker);
  r.post("/api/labor/clock", clock);
  r.post("/api/labor/clock-all", clock_all);
  r.get("/api/labor/config", get_config);
  r.put("/api/labor/config", put_config);
  r.get("/api/labor/logs", list_logs);
  r.post("/api/labor/logs", enter_log);
  // This path also fits the pattern /api/labor/logs/{lid}, so it is registered ahead of it.
  r.get("/api/labor/logs/conflicts", conflicts);
  r.post("/api/labor/logs/void-batch", void_batch);
  r.get("/api/labor/logs/{lid}", get_log);
  r.put("/api/labor/logs/{lid}", edit_log);
  r.post("/api/labor/logs/{lid}/void", void_log);
  r.get("/api/labor/today", today_board);
  r.get("/api/labor/summary", month_summary);
  r.get("/api/labor/summary/export", month_summary_export);
}

}  // namespace pellory::modules::labor
