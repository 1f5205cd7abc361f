// Workers, the time clock, work logs and wages over real HTTP: texts and statuses, what is stored after each
// request, the conflict flags of the log list, and a month of wages to the cent. Stints stored before the overlap
// test existed are booked straight into the database file.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/services/numbering.h"
#include "core/xlsx.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

// Drives workers, clocking and wage reports through one server that is started once for the suite.
// Most helpers send a request as the boss and return the answer or the new id, while raw_stint
// writes to the table and last_audit reads the newest audit line back. Rows may outlive their
// test, and some reports cover all workers, so tests use workers and days of their own. The
// rounding mode is shared as well: a test that changes it must put it back to half hours, which
// the other tests count on.
class Labor : public StoreSuite {
 protected:
  // The two extra logins serve the refusals: high is turned away from actions reserved for the
  // boss, warehouse from the wage reports.
  static void SetUpTestSuite() {
    start_store();
    high = server->login("caiwu", "580274");
    warehouse = server->login("cangku", "580274");
  }

  // Leaving the token out means acting as the boss, whose display name 老板 then appears in the
  // audit lines and in created_by.
  static Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
                     const std::string& token = "") {
    return server->call(method, path, body, token.empty() ? boss : token);
  }
  // Prices are whole cents per hour, so the default of 1000 is 10.00 yuan.
  static long long worker(const std::string& name, long long price = 1000) {
    auto a = call("POST", "/api/labor/workers", {{"name", name}, {"hour_price", price}});
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["data"]["id"].get<long long>();
  }
  // A null end enters an open stint. Members in extra are merged last and replace those of the
  // same name, which is how a test sets a price or a remark.
  static Answer enter(long long wid, const std::string& day, const std::string& in, const json& out = nullptr,
                      const json& extra = json::object()) {
    json body = {{"worker_id", wid}, {"day", day}, {"clock_in", in}, {"clock_out", out}};
    body.update(extra);
    return call("POST", "/api/labor/logs", body);
  }
  // The default is a fixed day, so a whole working day can be played through at any time. Passing
  // nullptr as the day clocks today.
  static Answer clock(long long wid, const std::string& kind, const std::string& time, const json& day = "2026-03-02") {
    return call("POST", "/api/labor/clock", {{"worker_id", wid}, {"kind", kind}, {"time", time}, {"day", day}});
  }
  // A stint written without the endpoints' checks, as an older version could have stored it.
  static long long raw_stint(long long wid, const std::string& day, const std::string& in, const std::string& out,
                             double hours, const std::string& content = "") {
    // The hours are stored as given, not worked out from the times, and the price is 1000 whatever
    // the worker's own price is. Callers must pass hours that fit the times if they check totals.
    return insert_row("work_log", {{"worker_id", wid}, {"day", day}, {"clock_in", in}, {"clock_out", out},
                                   {"hours", hours}, {"hour_price", 1000}, {"content", content}, {"void", 0}});
  }
  // Joins user, action, target and detail with bars. The coalesce calls matter because in SQLite
  // one NULL would turn the whole joined text into NULL; an empty detail shows as a trailing bar.
  // Call it right after the request under test, since a later audited action takes its place.
  static std::string last_audit() {
    db::Session s = db::Session::reader();
    auto q = s.prepare("SELECT username || '|' || action || '|' || coalesce(target, '') || '|' || coalesce(detail, '') "
                       "FROM audit_log ORDER BY id DESC LIMIT 1");
    q.executeStep();
    return q.getColumn(0).getString();
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on under the old mode.
  static void set_mode(const std::string& mode) {
    auto a = call("PUT", "/api/labor/config", {{"mode", mode}});
    ASSERT_EQ(a.status, 200) << a.text;
  }

  static inline std::string high, warehouse;
};

TEST_F(Labor, WorkersRulesAndDeletion) {
  // Covers the normalising of a new worker: the name and note are trimmed, a blank phone becomes
  // null and a missing price becomes 0.
  auto a = call("POST", "/api/labor/workers", {{"name", "  小周 "}, {"phone", " "}, {"role_note", " 装车 "}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["message"], "已添加");
  EXPECT_EQ(a.body["data"], json({{"id", a.body["data"]["id"]}, {"name", "小周"}, {"phone", nullptr},
                                  {"role_note", "装车"}, {"hour_price", 0}, {"active", 1}}));
  const long long id = a.body["data"]["id"];
  EXPECT_EQ(last_audit(), "老板|新增记工人员|小周|");

  struct Case {
    json body;
    std::string detail;
  };
  // The last case depends on the worker added above still being active, because only active
  // workers make a name clash.
  for (const auto& c : {Case{{{"name", " "}}, "姓名不能为空"}, Case{{{"name", "x"}, {"hour_price", -1}}, "时价不能为负"},
                        Case{{{"name", "小周"}}, "已经有在用的人员叫「小周」了"}}) {
    auto r = call("POST", "/api/labor/workers", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], c.detail);
  }
  // Saving a worker under its own name is no clash; a disabled namesake is none either.
  EXPECT_EQ(call("PUT", "/api/labor/workers/" + std::to_string(id), {{"name", "小周"}, {"hour_price", 1200}}).body["message"],
            "已保存");
  EXPECT_EQ(call("PUT", "/api/labor/workers/999999", {{"name", "y"}}).status, 404);

  const std::string path = "/api/labor/workers/" + std::to_string(id);
  // Deletion takes two steps: an active worker is refused even for the boss, and disabling has to
  // come first.
  EXPECT_EQ(call("DELETE", path).body["detail"], "请先停用，再删除");
  EXPECT_EQ(call("POST", path + "/disable").body["message"], "「小周」已停用，数据都还在");
  EXPECT_EQ(call("POST", path + "/disable").status, 200);  // whatever the state
  EXPECT_EQ(call("DELETE", path, nullptr, high).status, 403);
  EXPECT_EQ(call("DELETE", path, nullptr, high).body["detail"], "只有老板能做这个操作");
  // Two workers now share this name, one disabled and one active. The later deletion goes by id
  // and removes the disabled one.
  EXPECT_EQ(call("POST", "/api/labor/workers", {{"name", "小周"}}).status, 200);

  auto listed = call("GET", "/api/labor/workers?all=1").body["data"];
  EXPECT_EQ(listed.back()["id"], id);  // disabled ones last
  const auto active = call("GET", "/api/labor/workers").body["data"];
  for (const auto& w : active) EXPECT_NE(w["id"], id);

  // A worker with only a void stint keeps it: deleting would lose the record.
  const long long kept = worker("留档");
  auto st = enter(kept, "2026-01-05", "08:00", "09:00");
  call("POST", "/api/labor/logs/" + std::to_string(st.body["data"]["id"].get<long long>()) + "/void");
  const std::string kept_path = "/api/labor/workers/" + std::to_string(kept);
  call("POST", kept_path + "/disable");
  EXPECT_EQ(call("DELETE", kept_path).body["detail"], "「留档」有 1 条工时记录，删除会弄丢工时账，保留为停用更稳妥");

  // This worker has no stints at all, so nothing holds it back, unlike the one above.
  EXPECT_EQ(call("DELETE", path).body["message"], "「小周」已彻底删除");
  EXPECT_EQ(last_audit(), "老板|删除记工人员|小周|");
  // The id is gone for good, so enabling cannot bring the worker back.
  EXPECT_EQ(call("POST", path + "/enable").status, 404);
}

TEST_F(Labor, SingleClockThroughADay) {
  const long long w = worker("阿明", 1500);
  // An hour of one digit is accepted and padded, so the message and the audit line show 08:00.
  auto a = clock(w, "in", "8:00");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "阿明 上班 08:00");
  EXPECT_EQ(a.body["data"]["clock_out"], nullptr);
  // The worker's price is copied into the stint at clock-in; the checks after the price change
  // rest on this.
  EXPECT_EQ(a.body["data"]["hour_price"], 1500);
  EXPECT_EQ(a.body["data"]["created_by"], "老板");
  EXPECT_EQ(last_audit(), "老板|上班打卡|阿明 2026-03-02 08:00|");

  // A price change after clock-in leaves the open stint's price alone.
  call("PUT", "/api/labor/workers/" + std::to_string(w), {{"name", "阿明"}, {"hour_price", 2000}});
  // An end equal to the start is refused too, so a stint cannot have zero length.
  EXPECT_EQ(clock(w, "out", "08:00").body["detail"], "下班时间要晚于上班时间（08:00 → 08:00）");
  a = clock(w, "out", "12:00");
  EXPECT_EQ(a.body["message"], "阿明 收工，这一段 4.0 小时");
  EXPECT_EQ(a.body["data"]["hours"], 4.0);
  // 4 hours at the 1500 held by the stint make 6000 cents; the worker's new price would give 8000.
  EXPECT_EQ(a.body["data"]["wage"], 6000);
  EXPECT_EQ(last_audit(), "老板|下班打卡|阿明 2026-03-02 12:00|");

  EXPECT_EQ(clock(w, "out", "13:00").body["detail"], "「阿明」今天没有未收工的一段，先打上班");
  // The new stint has no end yet and is taken to run on past the whole of 08:00 to 12:00, hence 4
  // hours of overlap. As it starts before the other stint, the advice is to finish before 08:00.
  EXPECT_EQ(clock(w, "in", "07:00").body["detail"],
            "07:00 到 未收工 跟当天 08:00 到 12:00 那段撞了（重叠 4 小时）。这段请到 08:00 之前结束，或把那段开始时间往后挪。");
  // The earlier stint is closed, so clocking in opens a second one instead of moving the first.
  a = clock(w, "in", "13:00");
  EXPECT_EQ(a.body["message"], "阿明 上班（今天第2段） 13:00");
  EXPECT_EQ(last_audit(), "老板|上班（今天第2段）打卡|阿明 2026-03-02 13:00|");
  // Clocking in again moves the open stint's start.
  a = clock(w, "in", "13:30");
  EXPECT_EQ(a.body["message"], "阿明 上班 13:30");
  // Still two rows: the second clock-in changed the open stint and added none.
  EXPECT_EQ(count("SELECT count(*) FROM work_log WHERE worker_id = " + std::to_string(w)), 2);

  auto refused = call("POST", "/api/labor/clock",
                      {{"worker_id", w}, {"kind", "in"}, {"time", "14:00"}, {"day", "2026-03-02"}, {"content", "搬水"}});
  EXPECT_EQ(refused.body["detail"], "上班打卡不记工作内容，下班时再填");
  // 24:00 is past the last hour of the day, and 7:5 lacks a digit in its minutes. The short hour
  // alone would pass, as 8:00 did above.
  for (const char* t : {"24:00", "7:5", ""})
    EXPECT_EQ(clock(w, "out", t).body["detail"], "打卡时间格式应为 HH:MM，例如 08:30") << t;
  EXPECT_EQ(clock(w, "sideways", "14:00").body["detail"], "打卡类型不对");
  EXPECT_EQ(clock(999999, "in", "14:00").status, 404);
  // Clocked from 13:30, this is one minute more than 3.5 hours, and that minute already counts as
  // the next half hour.
  a = call("POST", "/api/labor/clock",
           {{"worker_id", w}, {"kind", "out"}, {"time", "17:01"}, {"day", "2026-03-02"}, {"content", " 装车 "}});
  EXPECT_EQ(a.body["message"], "阿明 收工，这一段 4.0 小时");  // 3 h 31 min in half hours
  EXPECT_EQ(a.body["data"]["content"], "装车");
  EXPECT_EQ(a.body["data"]["hour_price"], 2000);  // opened after the price change

  call("POST", "/api/labor/workers/" + std::to_string(w) + "/disable");
  // A disabled worker is refused both at the clock and in later entry, each with its own text.
  EXPECT_EQ(clock(w, "in", "18:00").body["detail"], "「阿明」已停用，要先启用才能打卡");
  EXPECT_EQ(enter(w, "2026-03-03", "08:00").body["detail"], "「阿明」已停用，要先启用才能记工");
}

TEST_F(Labor, EnteringEditingAndTheRoundingMode) {
  const long long w = worker("老韩");
  // Content made of blanks is stored as null, while the remark is trimmed and kept.
  auto a = enter(w, "2026-03-10", "08:00", "12:00", {{"content", "  "}, {"remark", " 补 "}});
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "已补记");
  EXPECT_EQ(a.body["data"]["content"], nullptr);
  EXPECT_EQ(a.body["data"]["remark"], "补");
  const long long first = a.body["data"]["id"];
  // 8:00 is normalised before the comparison, so this counts as the same stint and gets the
  // duplicate text rather than the overlap text.
  EXPECT_EQ(enter(w, "2026-03-10", "8:00", "12:00").body["detail"], "「老韩」2026-03-10 已经有一段 08:00 → 12:00 了，别重复记");
  // The stints share 11:30 to 12:00. The new one starts inside the old, so the advice is to begin
  // after 12:00, the reverse of the early clock-in in the test before.
  EXPECT_EQ(enter(w, "2026-03-10", "11:30", "17:00").body["detail"],
            "11:30 到 17:00 跟当天 08:00 到 12:00 那段撞了（重叠 30 分钟）。这段请从 12:00 之后开始，或先把那段改对。");
  EXPECT_EQ(enter(w, "2026-03-10", "13:00", "12:59").body["detail"], "下班时间要晚于上班时间（13:00 → 12:59）");
  EXPECT_EQ(enter(w, "2026-03-10", "12:00", nullptr, {{"hour_price", -5}}).body["detail"], "时价不能为负");
  EXPECT_EQ(enter(w, "2026-03-10", "25:00").body["detail"], "上班时间格式应为 HH:MM，例如 08:30");
  EXPECT_EQ(enter(w, "2026-03-10", "12:00", "7").body["detail"], "下班时间格式应为 HH:MM，例如 08:30");
  // Starting at the very minute the other stint ends is no overlap. 34 minutes become 1.0 hour
  // under half-hour rounding, and the price given here replaces the worker's 1000.
  a = enter(w, "2026-03-10", "12:00", "12:34", {{"hour_price", 1500}});
  EXPECT_EQ(a.body["message"], "已补记（当天第2段）");
  EXPECT_EQ(a.body["data"]["hours"], 1.0);
  EXPECT_EQ(last_audit(), "老板|补记工时|老韩 2026-03-10 第2段 12:00→12:34|");
  const long long second = a.body["data"]["id"];

  EXPECT_EQ(call("PUT", "/api/labor/config", {{"mode", "minute"}}, high).body["detail"], "只有老板能做这个操作");
  EXPECT_EQ(call("PUT", "/api/labor/config", {{"mode", "weekly"}}).body["detail"], "制度只能是 小时制 / 半小时制 / 分钟制");
  EXPECT_EQ(call("PUT", "/api/labor/config", {{"mode", "minute"}}).body["message"], "工时制度已设为「分钟制」，从下一次打卡起生效");
  EXPECT_EQ(call("GET", "/api/labor/config").body["data"], json({{"mode", "minute"}, {"label", "分钟制"}}));
  // The old stint keeps its hours until it is edited; any edit recomputes under the mode now in force.
  const std::string path = "/api/labor/logs/" + std::to_string(second);
  // Changing the mode rewrites no stored stint.
  EXPECT_EQ(call("GET", path).body["data"]["hours"], 1.0);
  a = call("PUT", path, {{"remark", "改"}});
  EXPECT_EQ(a.body["message"], "已修改，工时已重算");
  // 34 minutes are 0.5667 hours, kept to two decimals in minute mode. Editing the remark alone was
  // enough to bring the hours down from 1.0.
  EXPECT_EQ(a.body["data"]["hours"], 0.57);
  EXPECT_EQ(a.body["data"]["wage"], 855);  // 0.57 × 1500 cents, in integers
  EXPECT_EQ(last_audit(), "老板|修改工时|老韩 2026-03-10 12:00→12:34|");
  // Members left out of an edit keep their stored values, so the clash is tested for 11:00 to
  // 12:34, with the end taken from the stint.
  EXPECT_EQ(call("PUT", path, {{"clock_in", "11:00"}}).body["detail"],
            "11:00 到 12:34 跟当天 08:00 到 12:00 那段撞了（重叠 1 小时）。这段请从 12:00 之后开始，或先把那段改对。");
  // An empty end is a format error, so an edit cannot reopen a closed stint this way.
  EXPECT_EQ(call("PUT", path, {{"clock_out", ""}}).body["detail"], "下班时间格式应为 HH:MM，例如 08:30");
  EXPECT_EQ(call("PUT", path, {{"hour_price", -1}}).body["detail"], "时价不能为负");
  EXPECT_EQ(call("PUT", "/api/labor/logs/999999", {{"remark", "x"}}).body["detail"], "工时记录不存在");

  call("POST", "/api/labor/logs/" + std::to_string(first) + "/void");
  // A void stint can still be edited and its hours recomputed, 08:00 to 11:00 giving 3.0, but it
  // stays void and the message says that it earns nothing.
  a = call("PUT", "/api/labor/logs/" + std::to_string(first), {{"clock_out", "11:00"}});
  EXPECT_EQ(a.body["message"], "已改，但这条是撤销状态、不计工资；要真改账得重新记一段");
  EXPECT_EQ(a.body["data"]["hours"], 3.0);
  // Restores the mode that the other tests expect.
  set_mode("half");
}

TEST_F(Labor, ClockAllIsOneRequestForEveryone) {
  // The requests for everyone carry no day and act on today, so the expected texts need today's
  // date.
  const std::string today = services::today();
  const long long a = worker("全甲"), b = worker("全乙"), c = worker("全丙");
  const json ids = {a, b, c};
  // 全乙 is left out here and clocks in an hour later, which sets up the failing request below.
  auto r = call("POST", "/api/labor/clock-all", {{"kind", "in"}, {"time", "09:00"}, {"worker_ids", {a, c}}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["data"]["done"], json({"全甲", "全丙"}));
  EXPECT_EQ(r.body["message"], "已给 2 人统一打上班 09:00");
  EXPECT_EQ(last_audit(), "老板|一键上班|2 人统一 09:00（" + today + "）|全甲、全丙");
  ASSERT_EQ(clock(b, "in", "10:00", nullptr).status, 200);

  // 09:30 is not after 全乙's start: the whole request fails and 全甲 stays open.
  r = call("POST", "/api/labor/clock-all", {{"kind", "out"}, {"time", "09:30"}, {"worker_ids", ids}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["detail"], "下班时间要晚于上班时间（10:00 → 09:30）");
  EXPECT_EQ(count("SELECT count(*) FROM work_log WHERE clock_out IS NOT NULL AND worker_id IN (" + std::to_string(a) +
                  "," + std::to_string(b) + "," + std::to_string(c) + ")"),
            0);

  // 全丙 has a stint inside the range that closing would cover: skipped, the others close.
  raw_stint(c, today, "12:00", "13:00", 1.0);
  r = call("POST", "/api/labor/clock-all", {{"kind", "out"}, {"time", "14:00"}, {"content", "灌装"}, {"worker_ids", ids}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["data"]["done"], json({"全甲", "全乙"}));
  EXPECT_EQ(r.body["data"]["skipped"], json({{{"name", "全丙"}, {"reason", "时间会跟已有段撞上"}}}));
  EXPECT_EQ(r.body["message"], "已给 2 人统一打下班 14:00；跳过（已在班上/已收工/时间会撞）：全丙");
  // The content goes into the stints that were closed, and the skipped worker's stint gets none.
  EXPECT_EQ(count("SELECT count(*) FROM work_log WHERE content = '灌装' AND clock_out = '14:00'"), 2);

  // 全甲 and 全乙 have closed stints today, so they start new ones and are also named under again. 全丙
  // is still open from 09:00 and is skipped.
  r = call("POST", "/api/labor/clock-all", {{"kind", "in"}, {"time", "15:00"}, {"worker_ids", ids}});
  EXPECT_EQ(r.body["data"]["again"], json({"全甲", "全乙"}));
  EXPECT_EQ(r.body["message"],
            "已给 2 人统一打上班 15:00；其中 2 人今天已有记录，开的是新一段（全甲、全乙）；跳过（已在班上/已收工/时间会撞）：全丙");
  EXPECT_EQ(last_audit(), "老板|一键上班|2 人统一 15:00（" + today + "）|全甲、全乙｜新一段：全甲、全乙");

  struct Case {
    json body;
    std::string detail;
  };
  // In the first case all three are open by now. When nobody can be clocked the request is
  // refused, with a reason for each worker, instead of reporting zero done.
  const Case cases[] = {
      {{{"kind", "in"}, {"time", "16:00"}, {"worker_ids", ids}},
       "选的这些人没打上：全甲（还在班上，没打下班）、全乙（还在班上，没打下班）、全丙（还在班上，没打下班）"},
      {{{"kind", "in"}, {"time", "16:00"}, {"worker_ids", json::array()}}, "一个人都没选，先选上要打卡的人"},
      {{{"kind", "in"}, {"time", "16:00"}, {"worker_ids", {999999}}}, "选的人都不在在用名单里，可能刚被停用"},
      {{{"kind", "in"}, {"time", "16:00"}, {"content", "x"}}, "一键上班不记工作内容，下班时再填"},
      {{{"kind", "up"}, {"time", "16:00"}}, "打卡类型不对"},
      {{{"kind", "out"}, {"time", "4pm"}}, "打卡时间格式应为 HH:MM，例如 08:30"},
  };
  for (const auto& k : cases) {
    r = call("POST", "/api/labor/clock-all", k.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], k.detail);
  }

  // Today's board: live stints by worker and start, a disabled worker's name still shown.
  call("POST", "/api/labor/workers/" + std::to_string(c) + "/disable");
  auto board = call("GET", "/api/labor/today").body;
  EXPECT_EQ(board["day"], today);
  std::vector<std::string> seen;
  // The board covers the whole store, so the other workers' stints are filtered out before the
  // order is compared.
  for (const auto& st : board["data"])
    if (st["worker_id"] == c) seen.push_back(st["worker_name"].get<std::string>() + " " + st["clock_in"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"全丙 09:00", "全丙 12:00"}));
}

TEST_F(Labor, ConflictFlagsReadEveryLiveStintOfTheDay) {
  const long long w = worker("旧账");
  const std::string day = "2026-04-01";
  // This stint has to go in first: the endpoint checks overlaps, so it would refuse it once the
  // stored ones below were there.
  const long long a = enter(w, day, "08:00", "12:00", {{"content", "早"}}).body["data"]["id"];
  const long long b = raw_stint(w, day, "09:00", "10:00", 1.0, "中间");
  const long long c = raw_stint(w, day, "11:00", "13:00", 2.0, "午后");
  const long long v = raw_stint(w, day, "14:00", "15:00", 1.0, "撤销的");
  // Voided through the endpoint, so that the stint carries what a real void leaves behind.
  call("POST", "/api/labor/logs/" + std::to_string(v) + "/void");
  // Disabling the worker must not take the stints out of the lists below.
  call("POST", "/api/labor/workers/" + std::to_string(w) + "/disable");

  // Packs each stint into a short text: x or - for the conflict flag, then its number and the
  // day's count, as in x1/3. The query is appended to the filter on this worker and day.
  auto flags = [&](const std::string& query) {
    std::map<long long, std::string> out;
    auto r = call("GET", "/api/labor/logs?worker_id=" + std::to_string(w) + "&from=" + day + "&to=" + day + query);
    EXPECT_EQ(r.status, 200) << r.text;
    for (const auto& st : r.body["data"]) {
      std::string f = st["conflict"].get<bool>() ? "x" : "-";
      // The numbering is missing from the answer when a text filter is in use, so the search below
      // yields a bare x.
      if (st.contains("seg")) f += std::to_string(st["seg"].get<long long>()) + "/" + std::to_string(st["segs"].get<long long>());
      out[st["id"].get<long long>()] = f;
    }
    return out;
  };
  // A-B overlap; B and C, neighbours in start order, do not.
  EXPECT_EQ(flags(""), (std::map<long long, std::string>{{a, "x1/3"}, {b, "x2/3"}, {c, "-3/3"}}));
  // The stint it clashes with does not match the search, yet the flag is still set.
  EXPECT_EQ(flags("&q=中间"), (std::map<long long, std::string>{{b, "x"}}));
  // Showing void stints adds them to the numbering, so the count rises from 3 to 4, but the void
  // one carries no flag.
  EXPECT_EQ(flags("&show_void=1"), (std::map<long long, std::string>{{a, "x1/4"}, {b, "x2/4"}, {c, "-3/4"}, {v, "-4/4"}}));
  // Paging by hours puts B alone on the page; its flag and numbering still read the whole day.
  EXPECT_EQ(flags("&size=1&page=1&sort=hours&order=asc"), (std::map<long long, std::string>{{b, "x2/3"}}));

  auto r = call("GET", "/api/labor/logs/conflicts?from=" + day + "&to=" + day);
  ASSERT_EQ(r.body["total"], 1);
  const auto& pair = r.body["data"][0];
  EXPECT_EQ(pair["worker"], "旧账");
  // The shared time is the whole of the second stint, 09:00 to 10:00.
  EXPECT_EQ(pair["overlap_minutes"], 60);
  EXPECT_EQ(pair["a"]["id"], a);
  EXPECT_EQ(pair["b"]["id"], b);
  // This report covers all workers, and other tests book stints in the same month, so those must
  // stay free of overlaps.
  EXPECT_EQ(call("GET", "/api/labor/logs/conflicts?from=2026-04-02&to=2026-04-30").body["total"], 0);

  // Grouped by worker and day, the void stint shown but not counted.
  r = call("GET", "/api/labor/logs?group=1&show_void=1&from=" + day + "&to=" + day);
  ASSERT_EQ(r.body["total"], 1);
  const auto& g = r.body["data"][0];
  EXPECT_EQ(g["count"], 4);
  // 4 + 1 + 2 hours, without the void hour; at 1000 cents each that makes 7000. The group's count
  // of 4 does include the void stint, while the day's count further down does not.
  EXPECT_EQ(g["hours"], 7.0);
  EXPECT_EQ(g["wage"], 7000);
  EXPECT_EQ(g["conflict"], true);
  // The integer 7 equals a stored 7.0 here, because the JSON library compares numbers by value.
  EXPECT_EQ(r.body["summary"], json({{"hours", 7}, {"wage", 7000}}));
  EXPECT_EQ(r.body["days"][0]["count"], 3);
  EXPECT_EQ(r.body["days"][0]["people"][0]["segs"], 3);
}

// An open stint is counted as a stint but adds no hours and no wage, in the group as well as in
// the day's figures.
TEST_F(Labor, ListTotalsAndOpenStints) {
  const long long w = worker("合计", 1000);
  const std::string day = "2026-04-20";
  enter(w, day, "08:00", "10:00");
  // Left open on purpose: the totals below come from the first stint alone, 2 hours at 1000 cents.
  enter(w, day, "10:30");
  auto r = call("GET", "/api/labor/logs?group=1&worker_id=" + std::to_string(w));
  ASSERT_EQ(r.status, 200) << r.text;
  const auto& g = r.body["data"][0];
  EXPECT_EQ(g["open"], 1);
  EXPECT_EQ(g["hours"], 2.0);
  EXPECT_EQ(g["wage"], 2000);
  const auto& d = r.body["days"][0];
  EXPECT_EQ(d["day"], day);
  EXPECT_EQ(d["count"], 2);
  EXPECT_EQ(d["open"], 1);
  // segs counts both stints and open tells how many of them are unfinished.
  EXPECT_EQ(d["people"], json({{{"worker_id", w}, {"name", "合计"}, {"hours", 2.0}, {"wage", 2000}, {"segs", 2}, {"open", 1}}}));
}

TEST_F(Labor, VoidsAreBossOnlyAndFinal) {
  const long long w = worker("撤销");
  const long long a = enter(w, "2026-04-10", "08:00", "09:00").body["data"]["id"];
  // An open stint, to show that a void does not need an end time.
  const long long b = enter(w, "2026-04-10", "10:00", nullptr).body["data"]["id"];
  const std::string path = "/api/labor/logs/" + std::to_string(a) + "/void";
  // This refusal must leave the stint live, or the boss's request that follows would fail as
  // already voided.
  EXPECT_EQ(call("POST", path, nullptr, high).body["detail"], "只有老板能做这个操作");
  EXPECT_EQ(call("POST", path).body["message"], "已撤销，这条工时不再计入工资。勾「含已撤销」还能查到");
  EXPECT_EQ(last_audit(), "老板|撤销工时|撤销 2026-04-10 08:00→09:00|");
  // A second void is refused instead of being passed over, which is also how the repeated id in
  // the batch fails.
  EXPECT_EQ(call("POST", path).body["detail"], "这条记录已经撤销过了");
  EXPECT_EQ(call("POST", "/api/labor/logs/999999/void").status, 404);

  // The first b is voided, the second finds it already void and 999999 does not exist: one done,
  // two failed. Failing ids do not undo the one that worked.
  auto r = call("POST", "/api/labor/logs/void-batch", {{"ids", {b, b, 999999}}});
  EXPECT_EQ(r.body["message"], "已撤销 1 条，2 条没成（不存在或已撤销）");
  // The failed ids are listed in the order of the request, so b appears although its first mention
  // succeeded.
  EXPECT_EQ(last_audit(), "老板|批量撤销工时|1 条|失败 id: " + std::to_string(b) + ",999999");
  EXPECT_EQ(call("GET", "/api/labor/logs/" + std::to_string(b)).body["data"]["void_by"], "老板");
  EXPECT_EQ(call("POST", "/api/labor/logs/void-batch", {{"ids", {a}}}, high).status, 403);
}

TEST_F(Labor, MonthlyWagesToTheCent) {
  // Hours are fixed when a stint is entered, so the mode has to be set before the entries. Putting
  // it back before the summary is read does not change them.
  set_mode("minute");
  const long long e = worker("月甲", 1500), f = worker("月乙", 1000), g = worker("月丙", 1000);
  enter(e, "2026-05-01", "08:00", "08:34");                              // 0.57 h: 855.00
  enter(e, "2026-05-02", "08:00", "09:25");                              // 1.42 h: 2130.00
  // The second stint on this date: the days column counts dates, so this worker has 2 days from 3
  // stints. Its own price applies to this stint alone.
  enter(e, "2026-05-02", "10:00", "10:34", {{"hour_price", 1333}});      // 0.57 h: 759.81
  enter(f, "2026-05-03", "08:00", "08:01");                              // 0.02 h: 20.00
  enter(f, "2026-05-04", "08:00");                                       // open: not counted
  // Without the void these 10 hours would add 10000 cents to this worker's wage.
  const long long v = enter(f, "2026-05-05", "08:00", "18:00").body["data"]["id"];
  call("POST", "/api/labor/logs/" + std::to_string(v) + "/void");
  enter(g, "2026-05-06", "08:00");                                       // only open: not listed
  // The days just before and just after the month, to pin down both ends of the range.
  enter(e, "2026-04-30", "08:00", "18:00");
  enter(e, "2026-06-01", "08:00", "18:00");
  set_mode("half");

  auto r = call("GET", "/api/labor/summary?month=2026-05");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["month"], "2026-05");
  // The first wage is 855 + 2130 + 759.81 = 3744.81, cut to 3744. Hours are shown to one decimal,
  // 2.56 as 2.6, but wages come from the finer figures: the second worker shows 0.0 hours and
  // still earns 20. hour_price is the worker's price, not the 1333 of the one stint.
  EXPECT_EQ(r.body["data"],
            json({{{"worker_id", e}, {"worker_name", "月甲"}, {"days", 2}, {"hours", 2.6}, {"hour_price", 1500}, {"wage", 3744}},
                  {{"worker_id", f}, {"worker_name", "月乙"}, {"days", 1}, {"hours", 0.0}, {"hour_price", 1000}, {"wage", 20}}}));
  EXPECT_EQ(r.body["summary"], json({{"days", 3}, {"hours", 2.6}, {"wage", 3764}}));

  // Right shape but no such month, so the value is checked and not just the pattern.
  EXPECT_EQ(call("GET", "/api/labor/summary?month=2026-13").body["detail"], "月份格式应为 YYYY-MM");
  EXPECT_EQ(call("GET", "/api/labor/summary?month=May").status, 400);
  EXPECT_EQ(call("GET", "/api/labor/summary", nullptr, warehouse).status, 403);
  // A month without stints gives an empty list rather than an error.
  EXPECT_EQ(call("GET", "/api/labor/summary?month=2026-02").body["data"], json::array());
}

// The month's wages as a workbook: the summary's rows in yuan under a header, then the totals; same refusals.
TEST_F(Labor, MonthlyWagesExport) {
  // Both prices differ from the 1000 that raw_stint stores, so a wage worked out from the worker's
  // price would show up as a wrong figure.
  const long long a = worker("表甲", 1500), b = worker("表乙", 1200);
  raw_stint(a, "2026-07-01", "08:00", "10:30", 2.5);  // wages from the stint's price: 2.5 h × 10.00
  raw_stint(a, "2026-07-02", "08:00", "09:00", 1.0);
  raw_stint(b, "2026-07-03", "08:00", "08:30", 0.5);
  // Falls in the next month and must not reach the sheet.
  raw_stint(a, "2026-08-01", "08:00", "18:00", 10.0);

  auto r = call("GET", "/api/labor/summary/export?month=2026-07");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("Content-Type"), xlsx::kMediaType);
  // The client hands the header over with the percent escapes of the UTF-8 name already decoded.
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"wages_2026-07.xlsx\"; filename*=UTF-8''工资汇总_2026-07.xlsx");
  // The answer's body is the workbook itself, so it is parsed from the raw text and not from JSON.
  const xlsx::Sheet sheet = xlsx::read(r.text);
  // A header, one row for each of the two workers and the totals. Rows and columns are counted
  // from 1.
  ASSERT_EQ(sheet.rows().size(), 4u);
  // Copies the cell's text into a string of its own, so the comparisons do not depend on the type
  // the sheet returns.
  auto text = [&](size_t row, size_t col) { return std::string(sheet.at(row, col).text); };
  auto number = [&](size_t row, size_t col) { return sheet.at(row, col).number; };
  EXPECT_EQ(text(1, 1), "人员");
  EXPECT_EQ(text(1, 5), "工资（元）");
  EXPECT_EQ(text(2, 1), "表甲");
  EXPECT_EQ(number(2, 2), 2);     // days
  EXPECT_EQ(number(2, 3), 3.5);   // hours
  EXPECT_EQ(number(2, 4), 15);    // the worker's price now, in yuan
  // 3.5 hours at the stints' 10.00 yuan; at the worker's present price it would be 52.5.
  EXPECT_EQ(number(2, 5), 35);    // wage in yuan
  EXPECT_EQ(text(3, 1), "表乙");
  EXPECT_EQ(number(3, 5), 5);
  EXPECT_EQ(text(4, 1), "合计");
  EXPECT_EQ(number(4, 2), 3);
  EXPECT_EQ(number(4, 3), 4);
  // 35 + 5 yuan, next to 3 days and 4 hours summed over both workers.
  EXPECT_EQ(number(4, 5), 40);

  EXPECT_EQ(call("GET", "/api/labor/summary/export?month=2026-13").body["detail"], "月份格式应为 YYYY-MM");
  // The export needs the same right as the summary, so wages cannot be fetched as a file by an
  // account that may not see them on screen.
  EXPECT_EQ(call("GET", "/api/labor/summary/export?month=2026-07", nullptr, warehouse).status, 403);
}

}  // namespace
