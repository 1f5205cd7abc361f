/*
 * Turns a name and phone into a customer row, and a list of wanted products into a stored demand
 * order. ensure_customer and create_demand each read the barred list afresh from app_setting, so a
 * phone barred after its customer was found still stops the next order. create_demand starts from
 * a customer id and takes the phone from the stored row, so that row has to exist first. Refusals
 * leave as exceptions thrown before the customer or order row is written.
 */
#include "core/services/demand.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/json_text.h"
#include "core/services/numbering.h"
#include "core/services/pricing.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kBarred = "这个手机号已被门店限制下单，请联系门店";
constexpr const char* kAskTheShop = "老客户请到店里找老板开通在线订水";

// PHONE_RE: exactly 11 ASCII digits, the first a 1.
bool valid_phone(const std::string& phone) {
  return phone.size() == 11 && phone[0] == '1' &&
         std::all_of(phone.begin(), phone.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool barred(db::Session& s, const std::string& phone) {
  auto list = blacklist(s);
  return std::find(list.begin(), list.end(), phone) != list.end();
}

std::optional<std::string> text_or_none(db::Stmt& q, int col) {
  if (q.isColumnNull(col)) return std::nullopt;
  return q.getColumn(col).getString();
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Whether a phone alone may hand an existing customer without a token its ledger: on unless the boss set "0".
bool phone_recovers_ledger(db::Session& s) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = ?");
  q.bind(1, kMatchExistingKey);
  // A missing row, a NULL and text other than 0 all leave this on; blanks around the 0 are
  // ignored.
  return !q.executeStep() || q.isColumnNull(0) || text::trim(q.getColumn(0).getString()) != "0";
}

}  // namespace

std::vector<std::string> blacklist(db::Session& s) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = ?");
  q.bind(1, kBlacklistKey);
  std::vector<std::string> out;
  if (!q.executeStep() || q.isColumnNull(0)) return out;
  // With exceptions turned off, unreadable text gives a discarded value, which is not an array and
  // so ends as the empty list below.
  json value = json::parse(q.getColumn(0).getString(), nullptr, false);
  if (!value.is_array()) return out;
  for (const auto& e : value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void blacklist_add(db::Session& s, const std::string& phone) {
  auto list = blacklist(s);
  if (std::find(list.begin(), list.end(), phone) != list.end()) return;
  list.push_back(phone);
  auto q = s.prepare(
      "INSERT INTO app_setting (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  q.bind(1, kBlacklistKey);
  q.bind(2, json_text::verbatim(json(list)));
  q.exec();
}

bool is_new_customer(db::Session& s, long long customer_id) {
  // IS NOT also holds for a NULL status, so such an order counts as standing; with <> the row
  // would drop out and the customer could look new.
  auto q = s.prepare("SELECT 1 FROM outbound_order WHERE customer_id = ? AND status IS NOT 'VOID' LIMIT 1");
  q.bind(1, static_cast<int64_t>(customer_id));
  return !q.executeStep();
}

std::string new_url_token() { return crypto::base64url(crypto::random_bytes(24)); }

std::string new_hex_token() { return crypto::to_hex(crypto::random_bytes(16)); }

EnsuredCustomer ensure_customer(db::Session& s, const std::string& name_in, const std::string& phone_in,
                                const std::optional<std::string>& address_in) {
  const std::string name = text::trim(name_in);
  if (name.empty()) throw OrderRuleError("请填称呼");
  const std::string phone = text::trim(phone_in);
  if (!valid_phone(phone)) throw OrderRuleError("手机号要 11 位、1 开头");
  if (barred(s, phone)) throw OrderRuleError(kBarred, 403);

  // Where several active customers share the phone the lowest id wins, so repeated calls settle on
  // the same one. An inactive customer is not matched, and the phone then gets a new row.
  auto found = s.prepare(
      "SELECT id, coalesce(code, ''), name, phone, address, link_token, coalesce(link_revoked, 0) FROM customer "
      "WHERE phone = ? AND active = 1 ORDER BY id LIMIT 1");
  found.bind(1, phone);
  if (found.executeStep()) {
    // A matched customer keeps the stored name and address; the ones passed in are not written.
    LinkCustomer c{found.getColumn(0).getInt64(), found.getColumn(1).getString(), found.getColumn(2).getString(),
                   text_or_none(found, 3), text_or_none(found, 4), text_or_none(found, 5).value_or(""),
                   found.getColumn(6).getInt() != 0};
    // A revoked customer comes back only through a token the boss issues again.
    if (c.link_token.empty() && !c.revoked) {
      // The setting is asked only when a token has to be made: a customer who already holds one is
      // returned even with it set to 0.
      if (!phone_recovers_ledger(s)) throw OrderRuleError(kAskTheShop, 403);
      c.link_token = new_url_token();
      auto u = s.prepare("UPDATE customer SET link_token = ? WHERE id = ?");
      u.bind(1, c.link_token);
      u.bind(2, static_cast<int64_t>(c.id));
      u.exec();
    }
    // A revoked customer also leaves here without an exception, so the caller has to look at
    // revoked.
    return {std::move(c), true};
  }

  // The code follows the number of customer rows, stepping past codes already taken.
  auto count = s.prepare("SELECT count(*) FROM customer");
  count.executeStep();
  // With 12 customer rows the first try is C0013; if that is taken, C0014 follows, and so on.
  long long n = count.getColumn(0).getInt64() + 1;
  auto taken = s.prepare("SELECT 1 FROM customer WHERE code = ?");
  std::string code;
  for (;; ++n) {
    code = "C" + text::zero_pad(n, 4);
    taken.bind(1, code);
    const bool used = taken.executeStep();
    taken.reset();
    if (!used) break;
  }
  LinkCustomer c{0, code, name, phone, trimmed_or_none(address_in), new_url_token(), false};
  auto ins = s.prepare(
      "INSERT INTO customer (code, name, phone, address, ctype, settle_type, link_token) "
      "VALUES (?, ?, ?, ?, '零售', '现结', ?)");
  ins.bind(1, c.code);
  ins.bind(2, c.name);
  ins.bind(3, phone);
  if (c.address) ins.bind(4, *c.address);
  else ins.bind(4);
  ins.bind(5, c.link_token);
  ins.exec();
  c.id = s.last_id();
  return {std::move(c), false};
}

DemandOrder create_demand(db::Session& s, long long customer_id, const std::vector<DemandLineIn>& items,
                          const std::optional<std::string>& remark, const std::string& source,
                          const MoneyCheck& checked_money) {
  if (items.empty()) throw OrderRuleError("至少一行要订的产品");
  auto cq = s.prepare("SELECT phone FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(customer_id));
  if (!cq.executeStep()) throw Refusal(404, "客户不存在");
  const std::string phone = text::trim(text_or_none(cq, 0).value_or(""));
  if (phone.empty()) throw OrderRuleError("档案里没手机号，联系门店补一下再下单");
  if (barred(s, phone)) throw OrderRuleError(kBarred, 403);

  const std::string day = today();
  auto daily = s.prepare("SELECT count(*) FROM demand_order WHERE customer_id = ? AND day = ?");
  daily.bind(1, static_cast<int64_t>(customer_id));
  daily.bind(2, day);
  daily.executeStep();
  // Orders of every status count, so a rejected one uses up a place too; with 5 orders today the
  // sixth gets 429.
  if (daily.getColumn(0).getInt64() >= DAILY_ORDER_MAX) throw OrderRuleError("今天下单太频繁了，有急用请直接联系门店", 429);

  // One line per product, where the product first appeared; `first` remembers that place for the money check.
  struct Merged {
    long long product_id, qty;
    size_t first;
  };
  std::vector<Merged> merged;
  std::map<long long, size_t> at;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    // Checked on each incoming line before merging, so that a negative quantity cannot hide behind
    // a larger one for the same product.
    if (it.qty <= 0) throw OrderRuleError("订货数量必须大于 0");
    // The map gives a product's index in merged. Products 7, 9, 7 with quantities 2, 1, 3 become 7
    // with 5 (first 0) and 9 with 1 (first 1).
    auto [pos, fresh] = at.try_emplace(it.product_id, merged.size());
    if (fresh) merged.push_back({it.product_id, it.qty, i});
    else merged[pos->second].qty += it.qty;
  }

  auto pq = s.prepare("SELECT name, coalesce(unit, ''), coalesce(active, 1) FROM product WHERE id = ?");
  json lines = json::array();
  long double total = 0;
  for (const auto& m : merged) {
    pq.bind(1, static_cast<int64_t>(m.product_id));
    const bool exists = pq.executeStep();
    if (!exists || pq.getColumn(2).getInt() == 0) {
      pq.reset();
      throw OrderRuleError("产品（id " + std::to_string(m.product_id) + "）不存在或已停用");
    }
    std::string name = pq.getColumn(0).getString(), unit = pq.getColumn(1).getString();
    // Name and unit are copied out before the reset, which ends the row they come from and frees
    // the statement for the next product.
    pq.reset();
    const long long price = effective_price(s, customer_id, m.product_id)->price;
    const long long amount = checked_money(static_cast<long double>(m.qty) * static_cast<long double>(price),
                                           {"body", "items", std::to_string(m.first), "qty"});
    total += amount;
    lines.push_back({{"product_id", m.product_id},
                     {"product_name", std::move(name)},
                     {"unit", std::move(unit)},
                     {"qty", m.qty},
                     {"price", price},
                     {"amount", amount}});
  }

  DemandOrder d;
  d.customer_id = customer_id;
  d.day = day;
  d.goods_amount = checked_money(total, {"body", "items"});
  // The order history is looked up only for a total above the limit; the flag is stored with the
  // order and refuses nothing.
  d.over_limit = d.goods_amount > NEW_ORDER_LIMIT && is_new_customer(s, customer_id);
  d.items = json_text::verbatim(lines);
  d.order_no = next_no(s, "demand_order", "order_no", "DO", day);
  auto ins = s.prepare(
      "INSERT INTO demand_order (order_no, day, customer_id, status, items, goods_amount, remark, source, created_at, "
      "over_limit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, d.order_no);
  ins.bind(2, d.day);
  ins.bind(3, static_cast<int64_t>(customer_id));
  ins.bind(4, kDemandPending);
  ins.bind(5, d.items);
  ins.bind(6, static_cast<int64_t>(d.goods_amount));
  if (auto r = trimmed_or_none(remark)) ins.bind(7, *r);
  else ins.bind(7);
  ins.bind(8, source);
  ins.bind(9, time_util::stored_now());
  ins.bind(10, d.over_limit ? 1 : 0);
  ins.exec();
  d.id = s.last_id();
  return d;
}

}  // namespace pellory::services
