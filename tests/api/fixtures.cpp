#include "fixtures.h"

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace pellory::testing {

SQLite::Database open_db(const fs::path& data_dir, int mode) {
  SQLite::Database db((data_dir / "korvane_store.db").string(), mode);
  db.setBusyTimeout(5000);
  return db;
}

void StoreSuite::start_store(std::map<std::string, std::string> env) {
  server = new Server(std::move(env));
  boss = server->login("admin", "qelmo482");
  db::open(server->data_dir() / "korvane_store.db");
}

void StoreSuite::TearDownTestSuite() {
  delete server;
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
  for (const auto& [name, value] : columns.items()) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  auto q = s.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
  int i = 0;
  for (const auto& [name, value] : columns.items()) {
    ++i;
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
  const long long batch = insert_row(s, "opening_batch", {{"day", day}});
  insert_row(s, "opening_txn", {{"batch_id", batch}, {"day", day}, {"customer_id", customer_id}, {"amount", amount}});
  s.commit();
}

json order_line(long long product, long long qty, long long dept_id) {
  json l = {{"product_id", product}, {"qty", qty}};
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
  EXPECT_EQ(a.body.value("detail", ""), detail) << what << ": " << a.text;
}

}  // namespace pellory::testing
