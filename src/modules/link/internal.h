// What the link channel's files share: the calling customer found by its link token, the balances, the handlers.
#pragma once

#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::link {

// The customer whose link token the request carries.
struct Caller {
  long long id = 0;
  std::string name;
};

// Reads `X-Link-Token` and finds its customer through the unique index on the token; the two 401s otherwise, and
// 429 beyond the requests one token may make per second.
// Every route but registration calls it before anything else, the body included.
Caller caller(http::Request& req);

// receivable, paid, owed and buckets of one customer, as the handshake and the ledger answer them.
http::json balances(db::Session& s, long long customer_id);

// An audit line without a user: the customer acted, not a staff account.
void audit_customer(db::Session& s, const std::string& action, const std::string& target, long long row_id,
                    const std::string& detail);

// link.cpp
http::Reply register_customer(http::Request& req);
http::Reply handshake(http::Request& req);

// account.cpp
http::Reply catalog(http::Request& req);
http::Reply ledger(http::Request& req);

// orders.cpp
http::Reply place_order(http::Request& req);
http::Reply my_orders(http::Request& req);
http::Reply order_detail(http::Request& req);
http::Reply receive(http::Request& req);

}  // namespace pellory::modules::link
