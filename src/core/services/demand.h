// The customer ordering rules that every ordering road obeys (barred phones, the daily limit, the new-customer
// flag), the customer lookup by phone and the demand order itself. Nothing here commits.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/errors.h"
#include "core/services/orders.h"

namespace pellory::services {

inline constexpr long long NEW_ORDER_LIMIT = 20000;  // cents; a new customer's order strictly above it is flagged
inline constexpr int DAILY_ORDER_MAX = 5;            // demand orders per customer per calendar day
inline constexpr const char* PHONE_RE = R"(^1\d{10}$)";
inline constexpr const char* kBlacklistKey = "link_blacklist";
// "1": a phone matching a customer entered by staff gives that customer a link token; "0": only the boss does.
inline constexpr const char* kMatchExistingKey = "link_match_existing";

inline constexpr const char* kDemandPending = "PENDING";
inline constexpr const char* kDemandConfirmed = "CONFIRMED";
inline constexpr const char* kDemandRejected = "REJECTED";

// A broken ordering rule: the customer's text and the status the answer carries (400 unless a rule says otherwise).
// The order-station pull logs it and skips the order; the HTTP layer answers with it like any refusal.
struct OrderRuleError : Refusal {
  explicit OrderRuleError(std::string message, int status = 400) : Refusal(status, std::move(message)) {}
};

// The barred phone numbers; a missing, empty or unreadable setting is an empty list.
std::vector<std::string> blacklist(db::Session& s);
// Adds the phone unless it is already barred.
void blacklist_add(db::Session& s, const std::string& phone);

// Whether the customer has no outbound order that stands (every one void, or none at all).
bool is_new_customer(db::Session& s, long long customer_id);

// The link tokens: the one given on registration or a first order (24 random bytes, base64url, 32 characters)
// and the one the boss issues (16 random bytes, 32 hex digits).
std::string new_url_token();
std::string new_hex_token();

struct LinkCustomer {
  long long id = 0;
  std::string code, name;
  std::optional<std::string> phone, address;
  std::string link_token;  // empty for a customer whose token the boss revoked
  bool revoked = false;     // the boss revoked the token; no road hands it a new one
};

// Finds the active customer with this phone (giving it a token when it has none and the boss has not revoked
// its token) or creates a retail customer. `matched` tells which. A customer without a token is refused with 403
// instead when the boss turned kMatchExistingKey off.
struct EnsuredCustomer {
  LinkCustomer customer;
  bool matched = false;
};
EnsuredCustomer ensure_customer(db::Session& s, const std::string& name, const std::string& phone,
                                const std::optional<std::string>& address);

struct DemandLineIn {
  long long product_id = 0;
  long long qty = 0;
};

struct DemandOrder {
  long long id = 0;
  std::string order_no, day;
  long long customer_id = 0;
  long long goods_amount = 0;
  bool over_limit = false;
  std::string items;  // the stored JSON text of the lines
};

// Checks the rules, merges the lines by product and writes a PENDING demand order priced at the customer's
// current prices. `checked_money` bounds the line amounts and the total as the caller's layer wants.
DemandOrder create_demand(db::Session& s, long long customer_id, const std::vector<DemandLineIn>& items,
                          const std::optional<std::string>& remark, const std::string& source,
                          const MoneyCheck& checked_money);

}  // namespace pellory::services
