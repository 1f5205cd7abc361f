// Days and texts as every form sends them: a day is a real calendar date written YYYY-MM-DD, a text holds at most
// its column's size (2,000 characters without one) counted in characters, and an account name is never blank.
// Each refusal is checked to have written nothing, and each request is shown to pass with a good value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/services/stock.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

const std::string kBadDay = "日期格式应为 YYYY-MM-DD";

std::string repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

class Inputs : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    db::Session s = db::Session::writer();
    product = insert_row(s, "product", {{"name", "测试桶水"}, {"container", "测试桶"}, {"unit", "桶"},
                                        {"is_returnable", 1}, {"default_deposit", 0}, {"standard_price", 1000}});
    customer = insert_row(s, "customer", {{"name", "散客甲"}});
    worker = insert_row(s, "worker", {{"name", "小工"}, {"hour_price", 2000}, {"active", 1}});
    material = insert_row(s, "material", {{"name", "瓶盖"}, {"unit", "个"}, {"active", 1}});
    category = insert_row(s, "info_category", {{"name", "证照"}, {"active", 1}});
    services::move_stock(s, product, 1000, "adjust");
    s.commit();
  }

  // Sends the request and expects a 422 naming `path` with `text`, and no table changed.
  static void expect_refused_unwritten(const std::string& method, const std::string& url, const json& body,
                                       const std::string& path, const std::string& text) {
    TableSums sums(server->data_dir());
    const auto before = sums.take();
    const Answer a = server->call(method, url, body, boss);
    expect_refused(a, 422, path + "：" + text, method + " " + url + " " + body.dump().substr(0, 200));
    EXPECT_EQ(changed_tables(before, sums.take()), "") << method << " " << url << " wrote after its refusal";
  }

  static inline long long product = 0, customer = 0, worker = 0, material = 0, category = 0;
};

// Every form that takes a day: bad days are refused by the field's path and write nothing; the same request with a
// real day passes. The opening keeps its own texts for its day.
TEST_F(Inputs, DaysAreRealDatesInOneForm) {
  struct Case {
    std::string method, url;
    json body;  // the day goes into `member`; null for a query
    std::string member;
  };
  const std::string cid = std::to_string(customer);
  const json line = {{"product_id", product}, {"qty", 1}};
  // A delivery, so that its receipt is taken.
  const Answer delivered = server->post("/api/outbound", {{"customer_id", customer}, {"day", "2026-11-01"}, {"driver", "老周"},
                                                          {"delivery", 1}, {"items", json::array({line})}}, boss);
  ASSERT_EQ(delivered.status, 200) << delivered.text;
  const long long order = delivered.body["data"]["id"].get<long long>();
  const std::vector<Case> cases = {
      {"POST", "/api/outbound", {{"customer_id", customer}, {"driver", "老周"}, {"items", json::array({line})}}, "day"},
      {"POST", "/api/payments", {{"customer_id", customer}, {"amount", 100}}, "day"},
      {"POST", "/api/tickets", {{"customer_id", customer}, {"direction", "issue"}, {"qty", 2}}, "day"},
      {"POST", "/api/outbound/return-bucket", {{"customer_id", customer}, {"container", "测试桶"}, {"qty", 1},
                                               {"allow_over", true}}, "day"},
      {"POST", "/api/outbound/" + std::to_string(order) + "/receipt", json::object(), "sign_day"},
      {"POST", "/api/production", {{"product_id", product}, {"qty", 5}}, "day"},
      {"POST", "/api/stock/inbound", {{"items", json::array({{{"product_id", product}, {"qty", 3}}})}}, "day"},
      {"POST", "/api/losses", {{"product_id", product}, {"qty", 1}}, "day"},
      {"POST", "/api/materials/txn", {{"material_id", material}, {"direction", "in"}, {"qty", 10}}, "day"},
      {"POST", "/api/labor/logs", {{"worker_id", worker}, {"clock_in", "08:00"}, {"clock_out", "09:00"}}, "day"},
      {"POST", "/api/infos", {{"category_id", category}, {"title", "营业执照"}}, "expire_date"},
      {"GET", "/api/report/statement?customer_id=" + cid + "&from=", nullptr, "from"},
      {"GET", "/api/report/statement?customer_id=" + cid + "&from=2026-01-01&to=", nullptr, "to"},
      {"GET", "/api/outbound?from=", nullptr, "from"},
      {"GET", "/api/outbound?day=", nullptr, "day"},
      {"GET", "/api/payments?to=", nullptr, "to"},
      {"GET", "/api/dashboard?day=", nullptr, "day"},
      {"GET", "/api/labor/logs/conflicts?from=", nullptr, "from"},
  };
  // Each case books once with a good day of its own, so that no two documents clash on one day.
  int good = 0;
  for (const auto& c : cases) {
    const bool query = c.body.is_null();
    for (const char* bad : {"zzz", "2026-1-5", "2026-02-30", "20261101"}) {
      json body = c.body;
      if (!query) body[c.member] = bad;
      expect_refused_unwritten(c.method, query ? c.url + bad : c.url, body, c.member, kBadDay);
    }
    ++good;
    const std::string day = "2026-10-" + std::string(good < 10 ? "0" : "") + std::to_string(good);
    json body = c.body;
    if (!query) body[c.member] = day;
    const Answer a = server->call(c.method, query ? c.url + day : c.url, body, boss);
    EXPECT_EQ(a.status, 200) << c.method << " " << c.url << " with " << day << ": " << a.text;
  }

  // The document a bad day made before: nothing of the kind is numbered, and a real leap day is taken as given.
  EXPECT_EQ(count("SELECT count(*) FROM outbound_order WHERE day NOT LIKE '2026-__-__'"), 0);
  const long long leap = post_order(*server, boss, customer, "2024-02-29", json::array({line}));
  EXPECT_EQ(cell("SELECT day FROM outbound_order WHERE id = " + std::to_string(leap)), "2024-02-29");

  // A date picker left empty sends an empty text: the form's default day, today; where the day is required, it
  // is a bad day.
  const Answer blank = server->post("/api/payments", {{"customer_id", customer}, {"amount", 100}, {"day", ""}}, boss);
  ASSERT_EQ(blank.status, 200) << blank.text;
  EXPECT_EQ(cell("SELECT day FROM payment ORDER BY id DESC LIMIT 1"),
            cell("SELECT strftime('%Y-%m-%d', 'now', 'localtime')"));
  expect_refused_unwritten("POST", "/api/labor/logs", {{"worker_id", worker}, {"day", ""}, {"clock_in", "08:00"}},
                           "day", kBadDay);

  // The opening's day keeps the opening's own refusals.
  const json opening = {{"products", json::array({{{"product_id", product}, {"qty", 5}}})}};
  for (const auto& [day, text] : std::vector<std::pair<std::string, std::string>>{
           {"zzz", "建账日期没填"}, {"2026-02-30", "建账日期「2026-02-30」不是一个真实日期，请重新选"}}) {
    json body = opening;
    body["day"] = day;
    expect_refused(server->post("/api/opening", body, boss), 400, text, day);
  }
}

// Texts are bounded by their column's size, or 2,000 characters, counted in characters: a wide character that
// takes three bytes counts once. At the bound a request passes and stores the whole text; one more is refused by
// the field's path and writes nothing.
TEST_F(Inputs, TextsStopAtTheirColumnSize) {
  struct Case {
    std::string method, url;
    json body;
    std::string member;  // a top-level member, or "items.0.<member>" of the first line
    size_t bound;
    std::string stored;  // SQL reading back what the request at the bound stored
  };
  const json line = {{"product_id", product}, {"qty", 1}};
  const std::vector<Case> cases = {
      {"POST", "/api/customers", json::object(), "name", 60, "SELECT name FROM customer ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/customers", {{"name", "长地址"}}, "address", 200,
       "SELECT address FROM customer ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/products", {{"name", "长备注水"}}, "remark", 200,
       "SELECT remark FROM product ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/link/register", {{"phone", "13900001111"}}, "name", 60,
       "SELECT name FROM customer ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/link/register", {{"name", "远客"}, {"phone", "13900002222"}}, "address", 200,
       "SELECT address FROM customer ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/outbound", {{"customer_id", customer}, {"day", "2026-11-02"}, {"items", json::array({line})}},
       "driver", 40, "SELECT driver FROM outbound_order ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/outbound/return-bucket-batch",
       {{"customer_id", customer}, {"allow_over", true}, {"items", json::array({{{"container", "测试桶"}, {"qty", 1}}})}},
       "items.0.remark", 200, "SELECT remark FROM bucket_txn ORDER BY id DESC LIMIT 1"},
      {"POST", "/api/payments", {{"customer_id", customer}, {"amount", 100}}, "remark", 200,
       "SELECT remark FROM payment ORDER BY id DESC LIMIT 1"},
      {"PUT", "/api/system/settings", {{"key", "factory_name"}}, "value", 500,
       "SELECT value FROM app_setting WHERE key = 'factory_name'"},
      {"POST", "/api/infos", {{"category_id", category}, {"title", "卫生许可"}}, "content", 2000,
       "SELECT content FROM info_item ORDER BY id DESC LIMIT 1"},
  };
  for (const auto& c : cases) {
    auto with = [&](size_t n) {
      json body = c.body;
      if (c.member.rfind("items.0.", 0) == 0) body["items"][0][c.member.substr(8)] = repeat("水", n);
      else body[c.member] = repeat("水", n);
      return body;
    };
    expect_refused_unwritten(c.method, c.url, with(c.bound + 1), c.member,
                             "不能超过 " + std::to_string(c.bound) + " 个字");
    const Answer a = server->call(c.method, c.url, with(c.bound), boss);
    ASSERT_EQ(a.status, 200) << c.url << " " << c.member << ": " << a.text;
    EXPECT_EQ(cell(c.stored), repeat("水", c.bound)) << c.url << " " << c.member;
  }
  // The phone of a registration is refused by its size before its form is looked at.
  expect_refused_unwritten("POST", "/api/link/register", {{"name", "张"}, {"phone", repeat("1", 31)}}, "phone",
                           "不能超过 30 个字");
  // Each text of a list of texts is bounded too.
  expect_refused_unwritten("POST", "/api/auth/users",
                           {{"username", "perm"}, {"password", "abcdef"}, {"display_name", "权限"},
                            {"perms", json::array({"read", repeat("水", 2001)})}},
                           "perms.1", "不能超过 2000 个字");
}

// An account name is stored trimmed, and a name that is blank after trimming is no account.
TEST_F(Inputs, AccountNamesAreTrimmedAndNeverBlank) {
  const json account = {{"password", "abcdef"}, {"display_name", "小周"}};
  for (const std::string blank : {"", "   ", "\t \n"}) {
    json body = account;
    body["username"] = blank;
    TableSums sums(server->data_dir());
    const auto before = sums.take();
    expect_refused(server->post("/api/auth/users", body, boss), 400, "用户名不能为空", "「" + blank + "」");
    EXPECT_EQ(changed_tables(before, sums.take()), "");
  }
  json body = account;
  body["username"] = "  xiaozhou ";
  ASSERT_EQ(server->post("/api/auth/users", body, boss).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM users WHERE username = 'xiaozhou'"), 1);
  body["username"] = "xiaozhou";
  expect_refused(server->post("/api/auth/users", body, boss), 400, "账号已存在");
  EXPECT_FALSE(server->login("xiaozhou", "abcdef").empty());
}

}  // namespace
