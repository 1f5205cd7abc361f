// The information archive over real HTTP: categories, items, the toggle and deletes, and the expiry reminders
// counted from today.
#include <gtest/gtest.h>

#include "core/days.h"
#include "core/db/db.h"
#include "core/services/numbering.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Runs the archive's endpoints against a server that is started once for the suite, with the
// boss's token unless a test passes another. The helpers add categories and items and hand back
// their ids, and the tests then list, edit, toggle and delete through the same call path. Rows may
// outlive the test that made them, so each test works on its own categories. The reminder list is
// compared whole, so no other test may leave an active item behind that is due within its reminder
// window.
class Infos : public StoreSuite {
 protected:
  static void SetUpTestSuite() {
    start_store();
    high = server->login("caiwu", "580274");
    {
      // A clerk who may change the archive but is neither the boss nor of the high tier.
      db::Session s = db::Session::writer();
      // Permissions are stored as a JSON array in a text column. The block closes the writer
      // session before the clerk's login request goes to the server.
      s.exec("UPDATE users SET perms = '[\"master\"]' WHERE username = 'cangku'");
      s.commit();
    }
    clerk = server->login("cangku", "580274");
  }

  // An empty token stands for the boss, so a request without a login cannot be sent through this
  // helper.
  static Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
                     const std::string& token = "") {
    return server->call(method, path, body, token.empty() ? boss : token);
  }
  // EXPECT is used because ASSERT needs a function returning void. After a failed request the
  // missing id makes get throw, which ends the calling test.
  static long long category(const std::string& name) {
    auto a = call("POST", "/api/infos/categories", {{"name", name}});
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  // The defaults give an item that does not expire, with a window of 7 days and no repetition.
  static long long item(long long cat, const std::string& title, const json& expire = nullptr, long long remind = 7,
                        long long cycle = 0) {
    auto a = call("POST", "/api/infos", {{"category_id", cat}, {"title", title}, {"expire_date", expire},
                                         {"remind_days", remind}, {"cycle_days", cycle}});
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  // Negative n gives a past day. Dates built this way keep their distance from today whenever the
  // suite runs.
  static std::string in_days(long long n) { return days::add(services::today(), n); }

  static inline std::string high, clerk;
};

TEST_F(Infos, CategoriesAndTheirDeletion) {
  // The padded name is stored trimmed, so the plain name below counts as a duplicate.
  auto a = call("POST", "/api/infos/categories", {{"name", " 车辆 "}});
  EXPECT_EQ(a.body["message"], "分类「车辆」已添加");
  const long long cars = a.body["data"]["id"];
  EXPECT_EQ(call("POST", "/api/infos/categories", {{"name", "车辆"}}).body["detail"], "已经有「车辆」这个分类了");
  EXPECT_EQ(call("POST", "/api/infos/categories", {{"name", "  "}}).body["detail"], "分类名称没填");
  const long long health = category("健康证");
  auto listed = call("GET", "/api/infos/categories").body["data"];
  // Positions 0 and 1 hold while no other category is listed ahead of these two; the other tests
  // add theirs later in declaration order.
  EXPECT_EQ(listed[0], json({{"id", cars}, {"name", "车辆"}, {"active", 1}}));
  EXPECT_EQ(listed[1]["id"], health);

  // 100 days is far outside the 7-day window. The item ends this test active, and a nearer date
  // would put it into the list that RemindersFromToday compares.
  const long long insurance = item(cars, "交强险", in_days(100));
  const std::string path = "/api/infos/categories/" + std::to_string(cars);
  // The item would block this deletion too, so the answer shows that the right to delete is
  // checked first.
  EXPECT_EQ(call("DELETE", path, nullptr, clerk).body["detail"], "只有老板和高权重能删分类");
  EXPECT_EQ(call("DELETE", path).body["detail"], "这个分类下还有 1 条资料，先挪走或停用再删");
  // Only active items hold a category: once this one is disabled, the same deletion passes.
  EXPECT_EQ(call("POST", "/api/infos/" + std::to_string(insurance) + "/toggle").body["message"], "已停用「交强险」");
  EXPECT_EQ(call("DELETE", path, nullptr, high).body["message"], "分类「车辆」已删除");
  EXPECT_EQ(call("DELETE", path).body["detail"], "分类不存在");

  // The item left behind shows its category as a dash once it is back in use.
  EXPECT_EQ(call("POST", "/api/infos/" + std::to_string(insurance) + "/toggle").body["message"], "已启用「交强险」");
  const auto items = call("GET", "/api/infos").body["data"];
  for (const auto& it : items) {
    if (it["id"] == insurance) { EXPECT_EQ(it["category_name"], "—"); }
  }
}

TEST_F(Infos, ItemsListSearchEditAndDelete) {
  const long long water = category("水质检测");
  // Four normalisations in one request, read back further down: the title is trimmed, the content
  // keeps its spaces, an empty date becomes null and a cycle of -3 becomes 0. The omitted
  // remind_days becomes 7.
  auto a = call("POST", "/api/infos", {{"category_id", water}, {"title", " 季度水检 "}, {"content", " 第三方 "},
                                       {"expire_date", ""}, {"cycle_days", -3}});
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "资料已添加");
  const long long plain = a.body["data"]["id"];
  a = call("POST", "/api/infos", {{"category_id", water}, {"title", "卫生许可证"}, {"expire_date", in_days(30)}});
  EXPECT_EQ(a.body["message"], "资料已添加，到期会自动提醒");
  const long long licence = a.body["data"]["id"];
  EXPECT_EQ(call("POST", "/api/infos", {{"category_id", water}, {"title", " "}}).body["detail"], "标题没填");
  EXPECT_EQ(call("POST", "/api/infos", {{"category_id", water}, {"title", "x"}, {"expire_date", in_days(3)},
                                        {"remind_days", -1}})
                .body["detail"],
            "提前提醒天数不能是负数");

  auto listed = call("GET", "/api/infos?cat_id=" + std::to_string(water)).body["data"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], licence);  // newest first
  EXPECT_EQ(listed[0]["next_expire"], in_days(30));
  // Comparing the whole object also fails on an added or missing member.
  EXPECT_EQ(listed[1], json({{"id", plain}, {"category_id", water}, {"category_name", "水质检测"}, {"title", "季度水检"},
                             {"content", " 第三方 "}, {"expire_date", nullptr}, {"remind_days", 7}, {"cycle_days", 0},
                             {"next_expire", nullptr}}));
  // The text goes into the URL as it is, so callers pass it percent-encoded. Ids keep the order of
  // the answer.
  auto search = [&](const std::string& q) {
    std::vector<long long> ids;
    const auto found = call("GET", "/api/infos?q=" + q).body["data"];
    for (const auto& it : found) ids.push_back(it["id"]);
    return ids;
  };
  EXPECT_EQ(search("%E6%A3%80%E6%B5%8B"), (std::vector<long long>{licence, plain}));  // "检测", in the category name
  EXPECT_EQ(search("%E4%B8%89%E6%96%B9"), (std::vector<long long>{plain}));          // "三方", in the content

  const std::string path = "/api/infos/" + std::to_string(licence);
  // Editing is more lenient than adding: a blank title keeps the old one, and -4 reminder days are
  // stored as 0 where the POST above refused -1.
  EXPECT_EQ(call("PUT", path, {{"category_id", water}, {"title", ""}, {"remind_days", -4}, {"expire_date", "2027-01-01"}})
                .body["message"],
            "已保存");
  listed = call("GET", "/api/infos?cat_id=" + std::to_string(water)).body["data"];
  EXPECT_EQ(listed[0]["title"], "卫生许可证");
  EXPECT_EQ(listed[0]["remind_days"], 0);
  EXPECT_EQ(call("PUT", "/api/infos/999999", {{"category_id", water}, {"title", "x"}}).body["detail"], "资料不存在");

  // The item is still active here, so the clerk's refusal comes from the missing right and the
  // boss's from the item's state.
  EXPECT_EQ(call("DELETE", path, nullptr, clerk).body["detail"], "只有老板和高权重能删资料");
  EXPECT_EQ(call("DELETE", path).body["detail"], "请先停用，再删除");
  call("POST", path + "/toggle");
  EXPECT_EQ(call("DELETE", path).body["message"], "资料「卫生许可证」已删除");
  EXPECT_EQ(call("POST", path + "/toggle").status, 404);
}

TEST_F(Infos, RemindersFromToday) {
  const long long cat = category("证照");
  const long long overdue = item(cat, "过期三天", in_days(-3));
  // One day outside the 7-day window, while the next item sits exactly on its edge and is listed.
  item(cat, "八天后", in_days(8));
  const long long seven = item(cat, "七天后", in_days(7));
  // The stored date is 363 days ago; one cycle of 365 days brings it to 2 days ahead, inside the
  // window of 5.
  const long long yearly = item(cat, "年检", in_days(2 - 365), 5, 365);
  // Two full cycles end exactly today. The item must count as due today rather than move on
  // another year, and a window of 0 still includes the day itself.
  const long long due_today = item(cat, "今天到", in_days(-365 * 2), 0, 365);
  item(cat, "不到期");
  // Overdue since yesterday, so only its being disabled keeps it out of the list.
  const long long aside = item(cat, "停用的", in_days(-1));
  call("POST", "/api/infos/" + std::to_string(aside) + "/toggle");
  {
    db::Session s = db::Session::writer();
    // Written straight to the table, because a form refuses 30 February. Such a row must neither
    // break the reminders nor appear in them, and the item list gives it no next expiry.
    s.exec("INSERT INTO info_item (category_id, title, expire_date, remind_days, cycle_days, active) "
           "VALUES (" + std::to_string(cat) + ", '坏日期', '2026-02-30', 7, 0, 1)");
    s.commit();
  }

  auto r = call("GET", "/api/infos/reminders", nullptr, clerk);
  ASSERT_EQ(r.status, 200) << r.text;
  std::vector<std::pair<long long, long long>> got;
  for (const auto& it : r.body["data"]) got.emplace_back(it["id"], it["days_left"]);
  // The order is part of the check: fewest days left first, with overdue items at negative counts.
  EXPECT_EQ(got, (std::vector<std::pair<long long, long long>>{{overdue, -3}, {due_today, 0}, {yearly, 2}, {seven, 7}}));
  // For a repeating item expire_date is the coming due day, not the stored date of 363 days ago.
  EXPECT_EQ(r.body["data"][2], json({{"id", yearly}, {"title", "年检"}, {"category_name", "证照"},
                                     {"expire_date", in_days(2)}, {"days_left", 2}, {"cycle_days", 365}}));
  const auto items = call("GET", "/api/infos").body["data"];
  for (const auto& it : items) {
    if (it["title"] == "坏日期") { EXPECT_EQ(it["next_expire"], nullptr); }
  }
}

}  // namespace
