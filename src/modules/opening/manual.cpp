// The opening made by hand, and what every way of making it shares: the guard, the act, the product, debt and
// container lines, the settings that mark it done.
#include <map>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/services/containers.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/opening/internal.h"

namespace pellory::modules::opening {

using http::HttpError;
using http::json;
using http::Type;

namespace {

// Books a shop's starting balances as one act. make_opening opens a single writer session, lets
// opening_guard refuse first, inserts the batch row, and hands its id to the product, debt and
// container writers, so that id ties their rows together. Lines at zero are skipped and each count
// holds only what was booked; a total of zero refuses the request. The settings are written last
// and one commit closes the act, so an HttpError on the way leaves before anything is committed.
// The spreadsheet import runs the same steps in the same order.
constexpr const char* kRemark = "初始建账";
// A grid of every customer of a large shop still fits in one request.
const http::ListLimit kGridLimit{20'000, 422, ""};

bool customer_exists(db::Session& s, long long id) {
  auto q = s.prepare("SELECT 1 FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  return q.executeStep();
}

// An upsert: a value already stored under the key is replaced instead of failing the insert. The
// ON CONFLICT clause needs key to be unique in app_setting.
void set_setting(db::Session& s, const char* key, const std::string& value) {
  auto q = s.prepare(
      "INSERT INTO app_setting (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  q.bind(1, key);
  q.bind(2, value);
  q.exec();
}

}  // namespace

// A list left out of the request reads as an empty array, so the handlers loop over in.list(...)
// without asking first whether it was sent.
http::Field optional_list(std::string name, std::vector<http::Field> elements, http::ListLimit limit) {
  http::Field f = http::object_list(std::move(name), std::move(elements), std::move(limit));
  f.required = false;
  f.fallback = json::array();
  return f;
}

std::vector<http::Field> product_fields() {
  return {http::required("product_id", Type::Int), http::optional("qty", Type::Qty, 0)};
}

// Returns the trimmed day, and callers must book with that value, not the raw text. It runs in the
// caller's writer session before the first insert, so the check and the writes share one session.
std::string opening_guard(db::Session& s, const std::string& raw) {
  if (!opening_day(s).empty())
    throw HttpError(400, "初始建账已经做过了。漏了哪个客户，用他那一行的「补账」；整套重来请先撤销（设置页清空业务数据会保留期初）");
  const std::string day = text::trim(raw);
  if (day.size() != 10) throw HttpError(400, "建账日期没填");
  if (!days::parse(day)) throw HttpError(400, "建账日期「" + day + "」不是一个真实日期，请重新选");
  // Money received is allocated to the oldest debt first: an opening dated on or after the first business day
  // would be paid after newer orders and never cleared.
  const std::string earliest = earliest_business(s);
  // The days are compared as text, which gives calendar order only for zero-padded, year-first
  // dates of equal length. With the first business on 2024-03-10, 2024-03-10 is refused and
  // 2024-03-09 passes.
  if (!earliest.empty() && day >= earliest)
    throw HttpError(400, "系统里最早的一笔业务是 " + earliest + "，建账日期必须早于它（比如 " + earliest +
                             " 的前一天）。否则收到的钱会先冲新单、老账永远冲不掉");
  return day;
}

// The id is read straight after the insert, since another insert in the session would change what
// last_id answers. A missing customer or note is stored as NULL; an opening of the whole shop
// passes no customer.
long long new_batch(db::Session& s, const std::string& day, const std::string& kind, std::optional<long long> customer,
                    const std::optional<std::string>& note, const std::string& by) {
  auto q = s.prepare(
      "INSERT INTO opening_batch (day, kind, customer_id, note, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, day);
  q.bind(2, kind);
  if (customer) q.bind(3, static_cast<int64_t>(*customer));
  else q.bind(3);
  if (note) q.bind(4, *note);
  else q.bind(4);
  q.bind(5, by);
  q.bind(6, time_util::stored_now());
  q.exec();
  return s.last_id();
}

// Answers the number of lines booked, not the pieces: quantities 5, 0 and 12 give 2. Zero lines
// are passed over before the product is looked up, so only a line that would be booked can fail.
long long write_products(db::Session& s, long long batch, const std::string& day,
                         const std::vector<http::Input>& lines) {
  long long written = 0;
  for (const auto& line : lines) {
    const long long qty = line.is_null("qty") ? 0 : line.i64("qty");
    if (qty == 0) continue;
    const long long pid = line.i64("product_id");
    auto q = s.prepare("SELECT name FROM product WHERE id = ?");
    q.bind(1, static_cast<int64_t>(pid));
    if (!q.executeStep()) throw HttpError(404, "产品 " + std::to_string(pid) + " 不存在");
    if (qty < 0) throw HttpError(400, q.getColumn(0).getString() + " 的期初数量不能是负数");
    // The text "opening" and the batch id mark this stock as the opening's own. The state queries
    // tell opening rows from business by that text, so it must stay the same in both places.
    services::move_stock(s, pid, qty, std::string("opening"), batch, day, std::string(kRemark));
    ++written;
  }
  return written;
}

// Stores what it is given, without checks. Callers skip zero amounts and make sure the customer
// exists before they call.
void write_debt(db::Session& s, long long batch, const std::string& day, long long customer_id, long long amount,
                const std::string& remark) {
  auto q = s.prepare(
      "INSERT INTO opening_txn (batch_id, day, customer_id, amount, remark, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, static_cast<int64_t>(batch));
  q.bind(2, day);
  q.bind(3, static_cast<int64_t>(customer_id));
  q.bind(4, static_cast<int64_t>(amount));
  q.bind(5, remark);
  q.bind(6, time_util::stored_now());
  q.exec();
}

long long write_containers(db::Session& s, long long batch, const std::string& day,
                           const std::vector<ContainerLine>& lines) {
  long long written = 0;
  std::map<long long, bool> known;  // customers already checked
  for (const auto& l : lines) {
    if (l.qty == 0) continue;
    // emplace reports fresh only the first time a customer appears, so a customer with many
    // container lines is looked up once and the stored answer serves the rest.
    auto [it, fresh] = known.emplace(l.customer_id, false);
    if (fresh) it->second = customer_exists(s, l.customer_id);
    if (!it->second) throw HttpError(404, "客户 " + std::to_string(l.customer_id) + " 不存在");
    // Department 0 means the customer as a whole and needs no lookup. Any other id must belong to
    // this very customer, hence the query on both columns.
    if (l.dept_id != 0) {
      auto q = s.prepare("SELECT 1 FROM customer_dept WHERE id = ? AND customer_id = ?");
      q.bind(1, static_cast<int64_t>(l.dept_id));
      q.bind(2, static_cast<int64_t>(l.customer_id));
      if (!q.executeStep()) throw HttpError(400, "部门不属于这个客户，请重新选择");
    }
    const std::string container = text::trim(l.container);
    services::BucketMove m;
    m.customer_id = l.customer_id;
    m.dept_id = l.dept_id;
    m.container = container.empty() ? services::kUnknownContainer : container;
    m.ref_type = "opening";
    m.ref_id = batch;
    m.day = day;
    if (l.qty > 0) {
      // The product is formed in long double so that large factors cannot overflow an integer
      // before the check. 30 containers at 2000 cents give 60000.
      http::checked_money(static_cast<long double>(l.qty) * l.deposit_price, l.loc);
      m.issue = l.qty;
      m.deposit_price = l.deposit_price;
      m.remark = kRemark;
    } else {
      // Containers the shop keeps for the customer: a return with nothing owed leaves the account below zero.
      m.ret = -l.qty;
      m.remark = "初始建账（存桶）";
    }
    // A line can fit the bound alone while several on one account add up past it, so the deposit
    // held after the move is checked as well.
    http::checked_money(services::bucket_move(s, m).deposit_held, l.loc);
    ++written;
  }
  return written;
}

// A stored opening_day is what opening_guard and state() take as "already opened". Call this after
// the lines are written and before the commit, in the same session.
void mark_opened(db::Session& s, const std::string& day, const std::string& by) {
  set_setting(s, "opening_day", day);
  set_setting(s, "opening_at", time_util::local_format(time_util::Clock::now(), "%Y-%m-%d %H:%M"));
  set_setting(s, "opening_by", by);
}

http::Reply make_opening(http::Request& req) {
  auto u = boss(req);
  http::Field materials = http::optional("materials", Type::Any);
  auto in = http::parse_body(
      req, {http::required("day", Type::Str), optional_list("products", product_fields(), kGridLimit), materials,
            optional_list("customers",
                          {http::required("customer_id", Type::Int), http::optional("amount", Type::Money, 0),
                           http::optional("remark", Type::Str).up_to(200)},
                          kGridLimit),
            optional_list("buckets",
                          {http::required("customer_id", Type::Int), http::optional("dept_id", Type::Int, 0),
                           http::required("container", Type::Str).up_to(30), http::optional("qty", Type::Qty, 0),
                           http::optional("deposit_price", Type::Money, 0)},
                          kGridLimit),
            http::optional("note", Type::Str).up_to(200)});

  db::Session s = db::Session::writer();
  const std::string day = opening_guard(s, in.str("day"));
  const long long batch = new_batch(s, day, "batch", std::nullopt, in.opt_str("note"), u.name);
  const long long products = write_products(s, batch, day, in.list("products"));

  long long customers = 0;
  std::map<long long, bool> known;
  for (const auto& line : in.list("customers")) {
    // An explicit null counts as 0, the same as a field left out, and a zero debt is passed over
    // before its customer is looked up.
    const long long amount = line.is_null("amount") ? 0 : line.i64("amount");
    if (amount == 0) continue;
    const long long cid = line.i64("customer_id");
    auto [it, fresh] = known.emplace(cid, false);
    if (fresh) it->second = customer_exists(s, cid);
    if (!it->second) throw HttpError(404, "客户 " + std::to_string(cid) + " 不存在");
    const std::string remark = text::trim(line.opt_str("remark").value_or(""));
    write_debt(s, batch, day, cid, amount, remark.empty() ? kRemark : remark);
    ++customers;
  }

  std::vector<ContainerLine> lines;
  const auto& buckets = in.list("buckets");
  // The index goes into the error location: a bad third line is reported at body, buckets, 2, qty.
  for (size_t i = 0; i < buckets.size(); ++i) {
    const auto& line = buckets[i];
    lines.push_back({line.i64("customer_id"), line.is_null("dept_id") ? 0 : line.i64("dept_id"), line.str("container"),
                     line.is_null("qty") ? 0 : line.i64("qty"),
                     line.is_null("deposit_price") ? 0 : line.i64("deposit_price"),
                     {"body", "buckets", std::to_string(i), "qty"}});
  }
  const long long containers = write_containers(s, batch, day, lines);

  // The counts are known only after the writers have run, so this check comes late, but still
  // ahead of the settings and the commit.
  if (products + customers + containers == 0) throw HttpError(400, "一个数都没填，先填完再保存");
  mark_opened(s, day, u.name);
  const std::string counts = std::to_string(products);
  services::audit(s, u.sub, "初始建账", "opening", batch,
                  day + " 成品 " + counts + " 项 / 耗材 0 项 / 客户欠款 " + std::to_string(customers) + " 户 / 欠桶 " +
                      std::to_string(containers) + " 项");
  s.commit();
  return http::ok({{"batch_id", batch}, {"products", products}, {"customers", customers}, {"containers", containers}},
                  "初始建账完成：" + day + "（成品 " + counts + "、耗材 0、客户 " + std::to_string(customers) +
                      "、桶 " + std::to_string(containers) + "）");
}

}  // namespace pellory::modules::opening
