/*
 * Checks the path of a list request: parameters become a page, the page becomes filters, and one
 * filtered query feeds the rows, the sums and the totals per day. The data is a table of 120 lines
 * whose counts and sums can be worked out by hand. Sums and day totals must cover the whole
 * filtered set, whichever page is shown.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "core/http/errors.h"
#include "core/query.h"
#include "db_fixture.h"

using namespace pellory;

namespace {

// Builds a request from name and value pairs and parses it while the raw request is still alive.
query::Page page_of(std::initializer_list<std::pair<std::string, std::string>> params) {
  httplib::Request raw;
  for (const auto& [k, v] : params) raw.params.emplace(k, v);
  http::Request req(raw, {});
  return query::page_params(req);
}

// 120 lines over three days; qty 0.5 each except line 7 (1.23456 - 0.5 more).
void fill(db::Session& s) {
  s.exec("CREATE TABLE line (id INTEGER PRIMARY KEY, day TEXT, name TEXT, qty FLOAT, cents INTEGER)");
  auto q = s.prepare("INSERT INTO line (day, name, qty, cents) VALUES (?, ?, ?, ?)");
  // Forty lines fall on each day; odd ids are named "Bucket 桶" and even ids "Bottle_50%", 60 of
  // each.
  for (int i = 1; i <= 120; ++i) {
    q.bind(1, i <= 40 ? "2026-11-01" : i <= 80 ? "2026-11-02" : "2026-11-03");
    q.bind(2, i % 2 ? "Bucket 桶" : "Bottle_50%");
    q.bind(3, i == 7 ? 1.23456 : 0.5);
    q.bind(4, i);
    q.exec();
    // SQLite refuses new bindings on a statement that has run until it is reset.
    q.reset();
  }
  s.commit();
}

}  // namespace

TEST(Query, PageParameters) {
  EXPECT_EQ(page_of({}).size, 50);
  EXPECT_EQ(page_of({{"order", "ASC"}}).order, "asc");
  // An unknown direction quietly becomes the default, while a bad size or page number is an error.
  EXPECT_EQ(page_of({{"order", "up"}}).order, "desc");
  EXPECT_FALSE(page_of({{"q", "   "}}).q.has_value());
  for (auto bad : {std::pair<std::string, std::string>{"size", "201"}, {"size", "0"}, {"page", "0"}, {"page", "x"}})
    EXPECT_THROW(page_of({bad}), http::ValidationError) << bad.first << "=" << bad.second;
  try {
    page_of({{"size", "201"}});
  } catch (const http::ValidationError& e) {
    EXPECT_EQ(http::validation_detail(e.problems), "size：不能大于 200");
  }
  // A page built in code is corrected, not rejected: −3 becomes page 1 and 999 becomes the limit
  // of 200.
  query::Page built;
  built.page = -3;
  built.size = 999;
  built.order = "Asc";
  built.normalise();
  EXPECT_EQ(built.page, 1);
  EXPECT_EQ(built.size, 200);
  EXPECT_EQ(built.order, "asc");
}

TEST(Query, PagesTotalsAndDays) {
  pellory::testing::fresh_db("query");
  {
    db::Session s = db::Session::writer();
    fill(s);
  }
  db::Session s = db::Session::reader();
  // The same query object goes to the sums, the day totals and the rows, so they describe the same
  // lines. Only the rows are cut to the page.
  auto run = [&](const query::Page& page) {
    query::Query q("line");
    query::in_range(q, "day", page);
    query::keyword(q, {"name"}, page);
    query::Sums exprs = {{"qty", "qty"}, {"cents", "cents"}};
    auto summary = query::sums(s, q, exprs);
    auto days = query::by_day(s, q, "day", exprs);
    auto [rows, total] = query::paginate(s, q, "id, day", query::sorted_query({{"day", "day"}}, page, "day", "id"),
                                         page, [](SQLite::Statement& st) { return st.getColumn(0).getInt64(); });
    return query::answer(rows, total, page, summary, days);
  };

  auto p1 = run(page_of({{"size", "50"}}));
  auto p3 = run(page_of({{"size", "50"}, {"page", "3"}}));
  // 120 lines at 50 a page leave 20 for the third.
  EXPECT_EQ(p3["data"].size(), 20u);
  EXPECT_EQ(p3["total"], 120);
  EXPECT_EQ(p1["summary"], p3["summary"]);
  EXPECT_EQ(p1["days"], p3["days"]);
  // 1 + 2 + … + 120 = 120 × 121 / 2 = 7260.
  EXPECT_EQ(p1["summary"]["cents"], 7260);
  EXPECT_EQ(p1["summary"]["qty"].dump(), "60.735");  // 119 × 0.5 + 1.23456, to 3 decimals
  EXPECT_EQ(p1["days"][0]["day"], "2026-11-03");
  EXPECT_EQ(p1["days"][0]["count"], 40);
  EXPECT_EQ(p1["days"][1]["qty"], 20);  // whole sums are integers
  // Default order: newest day first, ties by id in the same direction; no id on two pages.
  EXPECT_EQ(p1["data"][0], 120);
  // Inserting an id a second time returns false, so an overlap between pages fails, and the final
  // size of 120 shows that none was skipped.
  std::set<long long> seen;
  for (int pg = 1; pg <= 3; ++pg) {
    auto page = run(page_of({{"page", std::to_string(pg)}}));
    for (const auto& id : page["data"]) EXPECT_TRUE(seen.insert(id.get<long long>()).second);
  }
  EXPECT_EQ(seen.size(), 120u);

  // An unknown sort name falls back to the day, but the requested direction still holds, so id 1
  // comes first.
  auto asc = run(page_of({{"sort", "bogus"}, {"order", "ASC"}}));
  EXPECT_EQ(asc["data"][0], 1);

  // Both ends of the range are included.
  auto one_day = run(page_of({{"from", "2026-11-02"}, {"to", "2026-11-02"}}));
  EXPECT_EQ(one_day["total"], 40);

  // Without matching lines the sum is 0, not null, and no day is listed.
  auto none = run(page_of({{"from", "2027-01-01"}}));
  EXPECT_EQ(none["summary"]["qty"], 0);
  EXPECT_EQ(none["days"].size(), 0u);

  // The keyword is a bound value: quotes are harmless, and "%" matches as LIKE does.
  EXPECT_EQ(run(page_of({{"q", "桶"}}))["total"], 60);
  EXPECT_EQ(run(page_of({{"q", "' OR 1=1 --"}}))["total"], 0);
  // LIKE ignores case for ASCII letters, so "bucket" finds "Bucket".
  EXPECT_EQ(run(page_of({{"q", "bucket"}}))["total"], 60);
}

TEST(Query, Numbers) {
  EXPECT_EQ(query::num(2.5).dump(), "2.5");
  EXPECT_EQ(query::num(3.0).dump(), "3");
  EXPECT_EQ(query::num(1.23456).dump(), "1.235");
  // Rounding a small negative must give 0, not "-0".
  EXPECT_EQ(query::num(-0.0004).dump(), "0");
}
