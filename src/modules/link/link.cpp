#include "modules/link/link.h"

#include <algorithm>

#include "core/config.h"
#include "core/db/columns.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/rate_limit.h"
#include "core/services/demand.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/link/internal.h"

namespace pellory::modules::link {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

constexpr const char* kRevoked = "门店已停止该客户在线订水，请联系门店";
constexpr const char* kBossIssued = "该客户已由门店开通对接，请联系门店";
constexpr const char* kTooOften = "操作太频繁，请稍后再试";

// The link's limits, made on first use from the configuration loaded at start.
rate_limit::Window& registrations_by_address() {
  static rate_limit::Window w(config::get().limits.register_per_address);
  return w;
}
rate_limit::Window& new_customers() {
  static rate_limit::Window w(config::get().limits.new_customers);
  return w;
}
rate_limit::Window& requests_by_token() {
  static rate_limit::Window w(config::get().limits.link_token);
  return w;
}

// The boss's tokens are 32 lowercase hex digits; registration's own are base64url and practically never are.
bool boss_issued(const std::string& token) {
  return token.size() == 32 &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<db::Table> tables() { return {}; }

void routes(http::Router& r) {
  r.post("/api/link/register", register_customer);
  r.post("/api/link/handshake", handshake);
  r.get("/api/link/catalog", catalog);
  r.get("/api/link/ledger", ledger);
  r.post("/api/link/demand-orders", place_order);
  r.get("/api/link/demand-orders", my_orders);
  r.get("/api/link/demand-orders/{order_no}", order_detail);
  r.post("/api/link/demand-orders/{order_no}/receive", receive);
}

Caller caller(http::Request& req) {
  const std::string token = text::trim(req.header("X-Link-Token"));
  if (token.empty()) throw HttpError(401, "缺少对接令牌");
  // Counted before the lookup: a token that does not exist costs its sender the same as one that does.
  if (!requests_by_token().take(token)) throw HttpError(429, kTooOften);
  db::Session s = db::Session::reader();
  // Equality on the indexed column: the index finds the row, and no text is compared here.
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM customer WHERE link_token = ?");
  q.bind(1, token);
  if (!q.executeStep() || q.getColumn(2).getInt64() == 0) throw HttpError(401, "对接令牌无效或客户已停用");
  return {q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

json balances(db::Session& s, long long customer_id) {
  auto rq = s.prepare(
      "SELECT coalesce(sum(receivable), 0) FROM outbound_order WHERE customer_id = ? AND status IS NOT 'VOID'");
  rq.bind(1, static_cast<int64_t>(customer_id));
  rq.executeStep();
  const long long receivable = rq.getColumn(0).getInt64();
  auto pq = s.prepare("SELECT coalesce(sum(amount), 0) FROM payment WHERE customer_id = ? AND status IS NOT 'VOID'");
  pq.bind(1, static_cast<int64_t>(customer_id));
  pq.executeStep();
  const long long paid = pq.getColumn(0).getInt64();
  json buckets = json::array();
  auto bq = s.prepare(
      "SELECT container, owed_qty, coalesce(deposit_held, 0) FROM bucket_account "
      "WHERE customer_id = ? AND owed_qty > 0 ORDER BY dept_id, container, id");
  bq.bind(1, static_cast<int64_t>(customer_id));
  while (bq.executeStep())
    buckets.push_back({{"container", bq.getColumn(0).getString()},
                       {"owed_qty", bq.getColumn(1).getInt64()},
                       {"deposit_held", bq.getColumn(2).getInt64()}});
  return {{"receivable", receivable}, {"paid", paid}, {"owed", receivable - paid}, {"buckets", std::move(buckets)}};
}

void audit_customer(db::Session& s, const std::string& action, const std::string& target, long long row_id,
                    const std::string& detail) {
  auto q = s.prepare("INSERT INTO audit_log (ts, username, action, target, row_id, detail) VALUES (?, NULL, ?, ?, ?, ?)");
  q.bind(1, time_util::stored_now());
  q.bind(2, action);
  q.bind(3, target);
  q.bind(4, static_cast<int64_t>(row_id));
  q.bind(5, detail);
  q.exec();
}

http::Reply register_customer(http::Request& req) {
  if (!registrations_by_address().take(req.client_address())) throw HttpError(429, kTooOften);
  auto in = http::parse_body(
      req, {http::required("name", Type::Str).up_to(60), http::required("phone", Type::Str).up_to(30),
            http::optional("address", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  auto [c, matched] = sv::ensure_customer(s, in.str("name"), in.str("phone"), in.opt_str("address"));
  // The phone is all a caller proves here. A customer the boss connected by hand keeps that token to itself, and
  // one the boss cut off stays off; ensure_customer wrote nothing for either, and nothing is committed.
  if (matched && c.revoked) throw HttpError(403, kRevoked);
  if (matched && boss_issued(c.link_token)) throw HttpError(403, kBossIssued);
  // The customer row is not committed yet: beyond the hourly number of new customers it is simply dropped.
  if (!matched && !new_customers().take("")) throw HttpError(429, kTooOften);
  audit_customer(s, matched ? "扫码订水绑定老客户" : "扫码订水自动建档", "customer", c.id,
                 c.code + " " + c.name + " " + c.phone.value_or(""));
  s.commit();
  return http::ok({{"token", c.link_token}, {"name", c.name}, {"matched", matched}},
                  matched ? "老客户，已自动找回您的账本" : "欢迎光临，档案已建好");
}

http::Reply handshake(http::Request& req) {
  const Caller me = caller(req);
  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT name, code, contact, phone, address, settle_type, region FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(me.id));
  if (!q.executeStep()) throw HttpError(401, "对接令牌无效或客户已停用");
  json data = {{"customer_id", me.id},
               {"name", q.getColumn(0).getString()},
               {"code", db::text_or_null(q, 1)},
               {"contact", db::text_or_null(q, 2)},
               {"phone", db::text_or_null(q, 3)},
               {"address", db::text_or_null(q, 4)},
               {"settle_type", db::text_or_null(q, 5)},
               {"region", db::text_or_null(q, 6)}};
  data.update(balances(s, me.id));
  return http::ok(std::move(data));
}

}  // namespace pellory::modules::link
