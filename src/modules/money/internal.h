// What the money endpoints share: the handlers the router registers.
#pragma once

#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::money {

// receivables.cpp
http::Reply receivables(http::Request& req);

// payments.cpp
http::Reply take(http::Request& req);
http::Reply alloc_preview(http::Request& req);
http::Reply list_payments(http::Request& req);
http::Reply void_one(http::Request& req);
http::Reply void_batch(http::Request& req);

// tickets.cpp
http::Reply book_ticket(http::Request& req);
http::Reply tickets(http::Request& req);

}  // namespace pellory::modules::money
