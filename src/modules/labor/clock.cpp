// The time clock (one worker, or everyone at once), stints entered afterwards and their edits.
#include <algorithm>

#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/labor/internal.h"

namespace pellory::modules::labor {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// The worker's newest live stint of the day that is still open.
std::optional<Span> open_stint(db::Session& s, long long worker_id, const std::string& day) {
  // A NULL clock_out is what marks a stint as open, and a NULL void counts as live. The day must
  // match exactly, so a stint left open yesterday is not found today.
  auto q = s.prepare(
      "SELECT id, clock_in FROM work_log WHERE worker_id = ? AND day = ? AND coalesce(void, 0) = 0 "
      "AND clock_out IS NULL ORDER BY id DESC LIMIT 1");
  q.bind(1, static_cast<int64_t>(worker_id));
  q.bind(2, day);
  if (!q.executeStep()) return std::nullopt;
  return Span{q.getColumn(0).getInt64(), q.getColumn(1).getString(), std::nullopt};
}

// Counts open and closed stints alike, so that clock() can number the next one. count(*) gives a
// row even when nothing matches, hence the unchecked step.
long long live_count(db::Session& s, long long worker_id, const std::string& day) {
  auto q = s.prepare("SELECT count(*) FROM work_log WHERE worker_id = ? AND day = ? AND coalesce(void, 0) = 0");
  q.bind(1, static_cast<int64_t>(worker_id));
  q.bind(2, day);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Binds an absent text as NULL.
void bind_optional(db::Stmt& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

// Callers fill this by position, so a reordered field would silently change what they store.
// hour_price belongs to the stint itself, which lets enter_log set one that differs from the
// worker's.
struct NewStint {
  long long worker_id = 0;
  std::string day, clock_in;
  std::optional<std::string> clock_out;
  double hours = 0;
  long long hour_price = 0;
  std::optional<std::string> content, remark;
};

// Stores the values as given: overlap checks and the hours are the caller's job, with hours 0 for
// an open stint. The new row starts live, with void 0.
long long insert_stint(db::Session& s, const NewStint& n, const std::string& created_by) {
  auto q = s.prepare(
      "INSERT INTO work_log (worker_id, day, clock_in, clock_out, hours, hour_price, content, remark, created_by, "
      "void, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  q.bind(1, static_cast<int64_t>(n.worker_id));
  q.bind(2, n.day);
  q.bind(3, n.clock_in);
  bind_optional(q, 4, n.clock_out);
  q.bind(5, n.hours);
  q.bind(6, static_cast<int64_t>(n.hour_price));
  bind_optional(q, 7, n.content);
  bind_optional(q, 8, n.remark);
  q.bind(9, created_by);
  q.bind(10, time_util::stored_now());
  q.exec();
  return s.last_id();
}

// Closes an open stint at `time`: end set, content stored when given, hours recomputed.
void close_stint(db::Session& s, const Span& open, const std::string& time, const std::optional<std::string>& content) {
  // Computed before the UPDATE, because recompute refuses an end that is not after the start.
  const double hours = recompute(s, open.clock_in, time);
  // Without a content the stored one is left alone, while a blank one clears it to NULL. The extra
  // clause moves the id from parameter 3 to 4, which the counter below follows.
  auto q = s.prepare(std::string("UPDATE work_log SET clock_out = ?, hours = ?") + (content ? ", content = ?" : "") +
                     " WHERE id = ?");
  q.bind(1, time);
  q.bind(2, hours);
  int i = 3;
  if (content) bind_optional(q, i++, trimmed_or_null(content));
  q.bind(i, static_cast<int64_t>(open.id));
  q.exec();
}

// Meant for a stint that is still open, which is why hours go to 0: they are worked out when it is
// closed.
void move_start(db::Session& s, long long id, const std::string& time) {
  auto q = s.prepare("UPDATE work_log SET clock_in = ?, hours = 0 WHERE id = ?");
  q.bind(1, time);
  q.bind(2, static_cast<int64_t>(id));
  q.exec();
}

// The separator goes in once there is text before it, so "A" and "B" with "、" give "A、B" and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

}  // namespace

// Punches one worker in or out on a day, today by default. Clocking in while a stint is open moves
// its start instead of opening a second one; clocking out needs an open stint to close. Checks,
// change, audit entry and the read for the reply share one writer session, and the commit comes
// after them all.
http::Reply clock(http::Request& req) {
  auto u = security::require(req, "labor");
  auto in = http::parse_body(req, {http::required("worker_id", Type::Int), http::required("kind", Type::Str),
                                   http::optional("day", Type::Day), http::optional("time", Type::Str),
                                   http::optional("content", Type::Str).up_to(200)});
  const std::string kind = in.str("kind");
  if (kind != "in" && kind != "out") throw HttpError(400, "打卡类型不对");
  db::Session s = db::Session::writer();
  Worker w = find_worker(s, in.i64("worker_id"));
  std::string day = in.opt_str("day").value_or("");
  if (day.empty()) day = sv::today();
  const std::string time = time_or_refuse(in.opt_str("time"), "打卡时间");
  const auto open = open_stint(s, w.id, day);
  // The number of the stint in the day's count, for the messages. It stays 1 when clocking out or
  // moving an open start; with two live stints already closed, a new one gets 3.
  long long n = 1;
  if (!open && kind == "in") n = live_count(s, w.id, day) + 1;
  if (!w.active) throw HttpError(400, "「" + w.name + "」已停用，要先启用才能打卡");
  const auto content = in.opt_str("content");
  if (kind == "in" && content && !content->empty()) throw HttpError(400, "上班打卡不记工作内容，下班时再填");

  long long id = 0;
  if (kind == "in") {
    // An open range reaches 24:00, so a later stint also blocks it: with 13:00 to 17:00 on record,
    // clocking in at 12:00 is refused and at 18:00 is not. The open stint is left out, or moving
    // its start would collide with itself.
    check_overlap(s, w, day, Span{0, time, std::nullopt}, open ? std::optional(open->id) : std::nullopt);
    if (open) {
      id = open->id;
      move_start(s, id, time);
    } else {
      // The worker's current hourly price is copied into the stint here, and hours stay 0 until it
      // is closed.
      id = insert_stint(s, {w.id, day, time, std::nullopt, 0, w.hour_price, std::nullopt, std::nullopt}, u.name);
    }
  } else {
    if (!open) throw HttpError(400, "「" + w.name + "」今天没有未收工的一段，先打上班");
    // The range now has a real end, so it is checked again from the stored start, leaving out the
    // stint being closed.
    check_overlap(s, w, day, Span{0, open->clock_in, time}, open->id);
    close_stint(s, *open, time, content);
    id = open->id;
  }
  const std::string nth = n > 1 ? "（今天第" + std::to_string(n) + "段）" : "";
  sv::audit(s, u.name, kind == "in" ? "上班" + nth + "打卡" : "下班打卡", w.name + " " + day + " " + time, id);
  // Read back after the write and in the same session, so the reply and the message below carry
  // the hours just computed.
  json data = stint_json(s, id);
  s.commit();
  const std::string message = kind == "out"
                                  ? w.name + " 收工，这一段 " + hours_text(data["hours"].get<double>()) + " 小时"
                                  : w.name + " 上班" + (n > 1 ? nth + " " : " ") + time;
  return http::ok(std::move(data), message);
}

// Punches all active workers, or a chosen few, at one time today. A worker who cannot be punched
// for an open, missing or overlapping stint is skipped with a reason while the others go on, and
// the changes are committed together at the end.
http::Reply clock_all(http::Request& req) {
  auto u = security::require(req, "labor");
  http::Field ids = http::optional("worker_ids", Type::List);
  ids.element_type = Type::Int;
  auto in = http::parse_body(req, {http::required("kind", Type::Str), http::optional("time", Type::Str),
                                   http::optional("content", Type::Str).up_to(200), ids});
  const std::string kind = in.str("kind");
  if (kind != "in" && kind != "out") throw HttpError(400, "打卡类型不对");
  const auto content = in.opt_str("content");
  if (kind == "in" && content && !content->empty()) throw HttpError(400, "一键上班不记工作内容，下班时再填");
  const std::string time = time_or_refuse(in.opt_str("time"), "打卡时间");
  const std::string day = sv::today();

  db::Session s = db::Session::writer();
  std::vector<Worker> candidates;
  {
    auto q = s.prepare("SELECT id FROM worker WHERE coalesce(active, 1) = 1 ORDER BY id");
    // The ids are read out completely before find_worker runs its own queries, rather than mixing
    // the two.
    std::vector<long long> active;
    while (q.executeStep()) active.push_back(q.getColumn(0).getInt64());
    for (long long id : active) candidates.push_back(find_worker(s, id));
  }
  if (candidates.empty()) throw HttpError(400, "还没有工作人员（或全部停用），先加人员再打卡");
  // Leaving worker_ids out means everyone active, whereas an empty list is refused rather than
  // taken as everyone.
  const bool chosen = !in.is_null("worker_ids");
  if (chosen) {
    const auto wanted = in.int_list("worker_ids");
    if (wanted.empty()) throw HttpError(400, "一个人都没选，先选上要打卡的人");
    // Filters the active workers by the wanted ids, so unknown or disabled ids drop out without a
    // message, repeated ids punch nobody twice, and the id order stays.
    std::erase_if(candidates, [&](const Worker& w) {
      return std::find(wanted.begin(), wanted.end(), w.id) == wanted.end();
    });
    if (candidates.empty()) throw HttpError(400, "选的人都不在在用名单里，可能刚被停用");
  }

  // again holds those in done who already had a live stint today. skipped_names repeats the names
  // from skipped for the closing message.
  std::vector<std::string> done, again, skipped_names;
  json skipped = json::array();
  auto skip = [&](const Worker& w, const std::string& reason) {
    skipped.push_back({{"name", w.name}, {"reason", reason}});
    skipped_names.push_back(w.name);
  };
  for (const Worker& w : candidates) {
    const auto open = open_stint(s, w.id, day);
    // Read before anything is written for this worker. It includes the open stint, so the
    // clock-out check has to leave that one out.
    const auto day_stints = live_stints(s, w.id, day);
    if (kind == "in") {
      // Unlike clock(), an open stint is not moved here: the worker is skipped and keeps the
      // original start.
      if (open) {
        skip(w, "还在班上，没打下班");
        continue;
      }
      // Asks for the refusal instead of calling check_overlap, which would throw and end the whole
      // batch over one worker.
      if (overlap_refusal(w.name, day_stints, Span{0, time, std::nullopt})) {
        skip(w, "时间会跟已有段撞上");
        continue;
      }
      insert_stint(s, {w.id, day, time, std::nullopt, 0, w.hour_price, std::nullopt, std::nullopt}, u.name);
      done.push_back(w.name);
      // day_stints predates the insert above, so anything in it is an earlier stint of today.
      if (!day_stints.empty()) again.push_back(w.name);
    } else {
      if (!open) {
        skip(w, "今天没打上班");
        continue;
      }
      if (overlap_refusal(w.name, day_stints, Span{0, open->clock_in, time}, open->id)) {
        skip(w, "时间会跟已有段撞上");
        continue;
      }
      // The same content goes to all stints closed in this run; leaving it out keeps what each has
      // stored.
      close_stint(s, *open, time, content);
      done.push_back(w.name);
    }
  }
  // When nobody was punched the request fails. People picked by hand are named with their reasons,
  // while a run over everyone gets one general message.
  if (done.empty()) {
    if (chosen && !skipped.empty()) {
      std::vector<std::string> items;
      for (const auto& k : skipped)
        items.push_back(k["name"].get<std::string>() + "（" + k["reason"].get<std::string>() + "）");
      throw HttpError(400, "选的这些人没打上：" + joined(items, "、"));
    }
    throw HttpError(400, kind == "in" ? "在用人今天都已经在班上了，要打下一段先给他们打下班" : "今天没有还没收工的人");
  }
  const std::string count = std::to_string(done.size());
  std::string detail = joined(done, "、");
  if (!again.empty()) detail += "｜新一段：" + joined(again, "、");
  // One audit entry covers the batch, so it has no record id and carries the names in its detail
  // text.
  sv::audit(s, u.name, kind == "in" ? "一键上班" : "一键下班", count + " 人统一 " + time + "（" + day + "）",
            std::nullopt, detail);
  s.commit();
  std::string message = "已给 " + count + " 人统一打" + (kind == "in" ? "上班 " : "下班 ") + time;
  if (!again.empty())
    message += "；其中 " + std::to_string(again.size()) + " 人今天已有记录，开的是新一段（" + joined(again, "、") + "）";
  if (!skipped.empty()) message += "；跳过（已在班上/已收工/时间会撞）：" + joined(skipped_names, "、");
  return http::ok({{"done", done}, {"skipped", std::move(skipped)}, {"again", again}}, message);
}

// Records a stint for a given day, closed or still open. An exact repeat is refused first, then an
// overlap, then an end that is not after the start; the insert follows once all three pass.
http::Reply enter_log(http::Request& req) {
  auto u = security::require(req, "labor");
  auto in = http::parse_body(req, {http::required("worker_id", Type::Int), http::required("day", Type::Day),
                                   http::optional("clock_in", Type::Str), http::optional("clock_out", Type::Str),
                                   http::optional("hour_price", Type::Money),
                                   http::optional("content", Type::Str).up_to(200),
                                   http::optional("remark", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  Worker w = find_worker(s, in.i64("worker_id"));
  if (!w.active) throw HttpError(400, "「" + w.name + "」已停用，要先启用才能记工");
  const std::string day = in.str("day");
  const std::string start = time_or_refuse(in.opt_str("clock_in"), "上班时间");
  std::optional<std::string> end;
  // A missing or empty end leaves the stint open; any other text has to be a valid time.
  if (auto raw = in.opt_str("clock_out"); raw && !raw->empty()) end = time_or_refuse(raw, "下班时间");
  // A missing price falls back to the worker's own below, while 0 is accepted as a price and kept.
  const auto price = in.opt_i64("hour_price");
  if (price && *price < 0) throw HttpError(400, "时价不能为负");

  const auto day_stints = live_stints(s, w.id, day);
  const std::string shown_end = end.value_or("未收工");
  // Checked ahead of the overlap rule so that a repeated entry gets a message of its own. Two open
  // stints with the same start match too, since two absent ends compare equal.
  for (const Span& sp : day_stints)
    if (sp.clock_in == start && sp.clock_out == end)
      throw HttpError(400, "「" + w.name + "」" + day + " 已经有一段 " + start + " → " + shown_end + " 了，别重复记");
  if (auto refusal = overlap_refusal(w.name, day_stints, Span{0, start, end})) throw HttpError(400, *refusal);

  // Numbered by how many live stints exist, not by time of day: with two on record, a new one is
  // the third even if it starts earliest.
  const long long n = static_cast<long long>(day_stints.size()) + 1;
  const long long id = insert_stint(s,
                                    {w.id, day, start, end, recompute(s, start, end), price.value_or(w.hour_price),
                                     trimmed_or_null(in.opt_str("content")), trimmed_or_null(in.opt_str("remark"))},
                                    u.name);
  const std::string tag = n > 1 ? "第" + std::to_string(n) + "段 " : "";
  sv::audit(s, u.name, "补记工时", w.name + " " + day + " " + tag + start + "→" + shown_end, id);
  json data = stint_json(s, id);
  s.commit();
  return http::ok(std::move(data), "已补记" + (n > 1 ? "（当天第" + std::to_string(n) + "段）" : std::string()));
}

// Changes the fields that were sent and keeps the rest. Both times are written back and the hours
// recomputed in any case, so editing just the remark applies the current rounding mode too.
http::Reply edit_log(http::Request& req) {
  auto u = security::require(req, "labor");
  auto in = http::parse_body(req, {http::optional("clock_in", Type::Str), http::optional("clock_out", Type::Str),
                                   http::optional("hour_price", Type::Money),
                                   http::optional("content", Type::Str).up_to(200),
                                   http::optional("remark", Type::Str).up_to(200)});
  const long long id = req.path_int("lid");
  db::Session s = db::Session::writer();
  // Cancelled stints are not filtered out: they can be edited, and the reply then says that they
  // do not count for pay.
  auto cur = s.prepare("SELECT worker_id, day, clock_in, clock_out, coalesce(void, 0) FROM work_log WHERE id = ?");
  cur.bind(1, static_cast<int64_t>(id));
  if (!cur.executeStep()) throw HttpError(404, "工时记录不存在");
  const long long worker_id = cur.getColumn(0).getInt64();
  const std::string day = cur.getColumn(1).getString();
  std::string start = cur.getColumn(2).getString();
  std::optional<std::string> end;
  if (!cur.isColumnNull(3)) end = cur.getColumn(3).getString();
  const bool is_void = cur.getColumn(4).getInt64() != 0;

  if (!in.is_null("clock_in")) start = time_or_refuse(in.opt_str("clock_in"), "上班时间");
  // A null counts as not sent, so an end that is already stored can be changed here but not
  // removed.
  if (!in.is_null("clock_out")) end = time_or_refuse(in.opt_str("clock_out"), "下班时间");
  // The worker row may be gone. The edit still goes through, without the overlap check and with
  // the bare id in the audit text.
  const auto worker = worker_if_any(s, worker_id);
  // Leaves out the stint's own id; otherwise changing 08:00–12:00 to 08:30–12:00 would collide
  // with its stored range.
  if (worker) check_overlap(s, *worker, day, Span{id, start, end}, id);
  const auto price = in.opt_i64("hour_price");
  if (price && *price < 0) throw HttpError(400, "时价不能为负");
  const double hours = recompute(s, start, end);

  std::string sql = "UPDATE work_log SET clock_in = ?, clock_out = ?, hours = ?";
  if (price) sql += ", hour_price = ?";
  if (!in.is_null("content")) sql += ", content = ?";
  if (!in.is_null("remark")) sql += ", remark = ?";
  auto q = s.prepare(sql + " WHERE id = ?");
  q.bind(1, start);
  bind_optional(q, 2, end);
  q.bind(3, hours);
  // Counts on from the three fixed parameters and must follow the order in which the clauses were
  // appended: with a price and a remark but no content, they take 4 and 5 and the id takes 6.
  int i = 4;
  if (price) q.bind(i++, static_cast<int64_t>(*price));
  // A content that was sent but is blank clears the column to NULL; the remark works the same way.
  if (!in.is_null("content")) bind_optional(q, i++, trimmed_or_null(in.opt_str("content")));
  if (!in.is_null("remark")) bind_optional(q, i++, trimmed_or_null(in.opt_str("remark")));
  q.bind(i, static_cast<int64_t>(id));
  q.exec();
  const std::string who = worker ? worker->name : std::to_string(worker_id);
  sv::audit(s, u.name, "修改工时", who + " " + day + " " + start + "→" + end.value_or("未收工"), id);
  json data = stint_json(s, id);
  s.commit();
  return http::ok(std::move(data),
                  is_void ? "已改，但这条是撤销状态、不计工资；要真改账得重新记一段" : "已修改，工时已重算");
}

}  // namespace pellory::modules::labor
