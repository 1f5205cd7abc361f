// The boss's link tokens (the credential a customer's ordering page or a buying system uses), and the shop's
// address on its own network for the ordering link.
#include <httplib.h>

#include "core/http/errors.h"
#include "core/security.h"
#include "core/services/demand.h"
#include "core/services/numbering.h"
#include "modules/demand/internal.h"
#include "platform/platform.h"

namespace pellory::modules::demand {

using http::HttpError;
using http::json;
namespace sv = services;

namespace {

constexpr const char* kBossOnly = "仅老板可管理对接令牌";

struct Customer {
  long long id = 0;
  std::string name;
  json token;
  long long active = 1;
};

// The permission check first (so an audit account writing gets the read-only refusal), then the boss rule.
security::CurrentUser boss(http::Request& req) {
  auto u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, kBossOnly);
  return u;
}

Customer find_customer(db::Session& s, long long id) {
  auto q = s.prepare("SELECT name, link_token, coalesce(active, 1) FROM customer WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) throw HttpError(404, "客户不存在");
  return {id, q.getColumn(0).getString(), q.isColumnNull(1) ? json(nullptr) : json(q.getColumn(1).getString()),
          q.getColumn(2).getInt64()};
}

// Revoking (no token) also marks the customer, so that registering with its phone does not hand a new one out.
void store_token(db::Session& s, long long id, const std::optional<std::string>& token) {
  auto q = s.prepare("UPDATE customer SET link_token = ?, link_revoked = ? WHERE id = ?");
  if (token) q.bind(1, *token);
  else q.bind(1);
  q.bind(2, token ? 0 : 1);
  q.bind(3, static_cast<int64_t>(id));
  q.exec();
}

}  // namespace

http::Reply token_show(http::Request& req) {
  boss(req);
  const long long id = req.path_int("cid");
  db::Session s = db::Session::reader();
  Customer c = find_customer(s, id);
  const bool enabled = c.token.is_string() && !c.token.get<std::string>().empty();
  return http::ok({{"token", c.token}, {"enabled", enabled}, {"customer", c.name}, {"active", c.active}});
}

http::Reply token_issue(http::Request& req) {
  auto u = boss(req);
  const long long id = req.path_int("cid");
  db::Session s = db::Session::writer();
  Customer c = find_customer(s, id);
  if (c.active == 0) throw HttpError(400, "客户已停用，先启用再签发令牌");
  const std::string token = sv::new_hex_token();
  store_token(s, id, token);
  sv::audit(s, u.sub, "签发对接令牌", "customer", id, c.name);
  s.commit();
  return http::ok({{"token", token}}, "令牌已生成");
}

http::Reply token_revoke(http::Request& req) {
  auto u = boss(req);
  const long long id = req.path_int("cid");
  db::Session s = db::Session::writer();
  Customer c = find_customer(s, id);
  store_token(s, id, std::nullopt);
  sv::audit(s, u.sub, "吊销对接令牌", "customer", id, c.name);
  s.commit();
  return http::ok({{"token", nullptr}}, "令牌已吊销，对方将无法再接入");
}

http::Reply lan_address(http::Request& req) {
  security::require(req, "read");
  return http::ok({{"lan_url", "http://" + platform::lan_ip() + ":" + std::to_string(req.raw().local_port)}});
}

}  // namespace pellory::modules::demand
