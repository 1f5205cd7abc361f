// What the demand-order endpoints share: the handlers the router registers.
#pragma once

#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::demand {

// orders.cpp
http::Reply list_orders(http::Request& req);
http::Reply ship(http::Request& req);
http::Reply reject(http::Request& req);

// tokens.cpp
http::Reply token_show(http::Request& req);
http::Reply token_issue(http::Request& req);
http::Reply token_revoke(http::Request& req);
http::Reply lan_address(http::Request& req);

}  // namespace pellory::modules::demand
