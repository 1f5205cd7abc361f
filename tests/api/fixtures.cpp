/*
 * Starts a server for a suite, logs the boss in and opens the server's database file in this
 * process, so that tests can book rows directly and read back what requests did. Reads use short
 * reader sessions. The insert that takes a session leaves the commit to its caller, so related
 * rows can be written together; the other writing helpers commit on their own. To detect writes,
 * table hashes are taken over a separate read-only connection before and after a request and then
 * compared.
 */
#include "fixtures.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

namespace pellory::testing {

SQLite::Database open_db(const fs::path& data_dir, int mode) {
  SQLite::Database db((data_dir / "korvane_store.db").string(), mode);
  db.setBusyTimeout(5000);
  return db;
}

void StoreSuite::start_store(std::map<std::string, std::string> env) {
  server = new Server(std::move(env));
  boss = server->login("admin", "qelmo482");
  // Until this has run, the helpers that open sessions have no file to work on. It comes after the
  // server is created, because the server supplies the data directory.
  db::open(server->data_dir() / "korvane_store.db");
}

void StoreSuite::TearDownTestSuite() {
  delete server;
  // The pointer is shared by the suites derived from this class, so it is cleared and does not
  // point at the deleted server.
  server = nullptr;
}

long long count(const std::string& sql) {
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

std::string cell(const std::string& sql) {
  db::Session s = db::Session::reader();
  auto q = s.prepare(sql);
  if (!q.executeStep() || q.isColumnNull(0)) return "<null>";
  return q.getColumn(0).getString();
}

void exec(const std::string& sql) {
  db::Session s = db::Session::writer();
  s.exec(sql);
  s.commit();
}

long long insert_row(db::Session& s, const std::string& table, const json& columns) {
  std::string names, marks;
  // Builds, for instance, (name, phone) with (?, ?). Both loops walk the same object in the same
  // order, so each value lands on its own column. Table and column names go into the SQL unquoted;
  // only values are bound.
  for (const auto& [name, value] : columns.items()) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  auto q = s.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
  int i = 0;
  for (const auto& [name, value] : columns.items()) {
    // Raised before use because SQLite numbers parameters from 1.
    ++i;
    // Binding without a value stores NULL. Booleans, arrays and objects match no branch and are
    // recorded as a failure, so flags have to be given as 0 or 1.
    if (value.is_null()) q.bind(i);
    else if (value.is_string()) q.bind(i, value.get<std::string>());
    else if (value.is_number_integer()) q.bind(i, value.get<int64_t>());
    else if (value.is_number_float()) q.bind(i, value.get<double>());
    else ADD_FAILURE() << table << "." << name << ": no column takes " << value.dump();
  }
  q.exec();
  return s.last_id();
}

long long insert_row(const std::string& table, const json& columns) {
  db::Session s = db::Session::writer();
  const long long id = insert_row(s, table, columns);
  s.commit();
  return id;
}

long long add_dept(long long customer_id, const std::string& name, int active) {
  return insert_row("customer_dept", {{"customer_id", customer_id}, {"name", name}, {"active", active}});
}

void add_opening_debt(long long customer_id, const std::string& day, long long amount) {
  db::Session s = db::Session::writer();
  // Batch and entry share one session and one commit, so neither is stored without the other.
  const long long batch = insert_row(s, "opening_batch", {{"day", day}});
  insert_row(s, "opening_txn", {{"batch_id", batch}, {"day", day}, {"customer_id", customer_id}, {"amount", amount}});
  s.commit();
}

json order_line(long long product, long long qty, long long dept_id) {
  json l = {{"product_id", product}, {"qty", qty}};
  // Zero stands for no department, and the field is then left out altogether.
  if (dept_id) l["dept_id"] = dept_id;
  return l;
}

long long post_order(const Server& server, const std::string& token, long long customer_id, const std::string& day,
                     json items) {
  auto a = server.post("/api/outbound", {{"customer_id", customer_id}, {"day", day}, {"driver", "老周"},
                                         {"items", std::move(items)}}, token);
  EXPECT_EQ(a.status, 200) << a.text;
  return a.body["data"]["id"].get<long long>();
}

json receivable_row(const Server& server, const std::string& token, long long customer_id) {
  const json rows = server.get("/api/receivables", token).body["data"];
  for (const auto& row : rows)
    if (row["customer_id"] == customer_id) return row;
  return nullptr;
}

json find(const json& list, const std::string& key, const json& value) {
  for (const auto& e : list)
    if (e[key] == value) return e;
  return nullptr;
}

void expect_refused(const Answer& a, int status, const std::string& detail, const std::string& what) {
  EXPECT_EQ(a.status, status) << what << ": " << a.text;
  // An answer without a detail compares as empty text, so the mismatch is reported along with the
  // full answer.
  EXPECT_EQ(a.body.value("detail", ""), detail) << what << ": " << a.text;
}

TableSums::TableSums(const fs::path& data_dir) : db_(open_db(data_dir, SQLite::OPEN_READONLY)) {}

std::map<std::string, uint64_t> TableSums::take() {
  {
    // SQLite changes this number on a connection when another connection commits to the file, so
    // an equal number means that the previous hashes still hold.
    SQLite::Statement v(db_, "PRAGMA data_version");
    v.executeStep();
    const long long version = v.getColumn(0).getInt64();
    if (version == version_ && !last_.empty()) return last_;
    // Read before the tables are hashed: a commit that arrives during hashing changes the number
    // again, and the next call starts afresh.
    version_ = version;
  }
  std::map<std::string, uint64_t> out;
  std::vector<std::string> tables;
  {
    SQLite::Statement q(db_, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (q.executeStep())
      if (q.getColumn(0).getString().rfind("receivable_", 0) != 0) tables.push_back(q.getColumn(0).getString());
  }
  for (const auto& t : tables) {
    // The fixed row order matters because the hash depends on the order of the bytes; the same
    // rows must give the same sum.
    SQLite::Statement q(db_, "SELECT * FROM \"" + t + "\" ORDER BY rowid");
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&](const void* p, size_t n) {
      auto b = static_cast<const unsigned char*>(p);
      for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
    };
    while (q.executeStep()) {
      for (int c = 0; c < q.getColumnCount(); ++c) {
        auto col = q.getColumn(c);
        int type = col.getType();
        // The type goes in ahead of the bytes, so NULL differs from an empty text and the number 1
        // from the text "1".
        mix(&type, sizeof type);
        if (!col.isNull()) mix(col.getBlob(), static_cast<size_t>(col.getBytes()));
      }
      mix("\n", 1);
    }
    out[t] = h;
  }
  last_ = out;
  return out;
}

std::string changed_tables(const std::map<std::string, uint64_t>& a, const std::map<std::string, uint64_t>& b) {
  std::string out;
  // Collects the names from both sides, so a table found in only one of them counts as changed.
  // Sums {a: 1, b: 2} against {a: 1, b: 3, c: 4} give "b, c".
  std::set<std::string> names;
  for (const auto& [k, v] : a) names.insert(k);
  for (const auto& [k, v] : b) names.insert(k);
  for (const auto& n : names) {
    auto x = a.find(n), y = b.find(n);
    if (x == a.end() || y == b.end() || x->second != y->second) out += (out.empty() ? "" : ", ") + n;
  }
  return out;
}

}  // namespace pellory::testing
