/*
 * Marks records void, builds the SQL condition that leaves voided ones out, and runs a void over a
 * list of ids. void_each gives each id its own session and turns exceptions into error texts, so
 * one bad id does not stop the rest.
 */
#include "core/services/voiding.h"

#include "core/errors.h"
#include "core/time_util.h"

namespace pellory::services {

// A table name cannot be a bound parameter and is pasted into the SQL, so it must be a fixed name
// from the code.
void mark_void(db::Session& s, const std::string& table, long long id, const std::string& username) {
  auto q = s.prepare("UPDATE " + table + " SET void = 1, void_at = ?, void_by = ? WHERE id = ?");
  q.bind(1, time_util::stored_now());
  q.bind(2, username);
  q.bind(3, static_cast<int64_t>(id));
  q.exec();
}

// NULL in void counts as live. ref_type needs its own NULL test, because NULL <> 'void' is not
// true in SQL and would drop lines without a reference.
std::string only_active_sql(const std::string& alias, bool with_ref) {
  std::string sql = "coalesce(" + alias + "void, 0) = 0";
  if (with_ref) sql += " AND (" + alias + "ref_type IS NULL OR " + alias + "ref_type <> 'void')";
  return sql;
}

void only_active(query::Query& q, const std::string& alias, bool with_ref) { q.where(only_active_sql(alias, with_ref)); }

namespace {
std::string fill(std::string text, const char* name, long long value) {
  const std::string key = std::string("{") + name + "}";
  for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos))
    text.replace(pos, key.size(), std::to_string(value));
  return text;
}
}  // namespace

BatchVoidResult void_each(const std::vector<long long>& ids, const BatchVoidTexts& texts,
                          const std::function<void(db::Session&, long long id)>& void_one) {
  BatchVoidResult r;
  for (long long id : ids) {
    try {
      db::Session s = db::Session::writer();
      void_one(s, id);
      s.commit();
      // Counted after the commit, so an id whose commit throws appears only among the errors.
      ++r.done;
    } catch (const Refusal& e) {
      r.errors.push_back("#" + std::to_string(id) + "：" + e.detail);
    } catch (const std::exception& e) {
      r.errors.push_back("#" + std::to_string(id) + "：" + e.what());
    }
  }
  r.failed = static_cast<long long>(r.errors.size());
  r.message = fill(texts.success, "done", r.done);
  if (r.failed) {
    r.message += fill(texts.failure, "failed", r.failed);
    // With seven failures five are listed, then "…". The closing bracket is added here, so the
    // failure text has to open it.
    for (long long i = 0; i < r.failed && i < 5; ++i) r.message += (i ? "；" : "") + r.errors[i];
    if (r.failed > 5) r.message += "…";
    r.message += "）";
  }
  return r;
}

}  // namespace pellory::services
