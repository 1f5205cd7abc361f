// What the outbound endpoints share: the handlers the router registers.
#pragma once

#include <string>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::outbound {

// orders.cpp
http::Reply create(http::Request& req);
http::Reply list_orders(http::Request& req);
http::Reply detail(http::Request& req);

// batches.cpp
http::Reply batch_config(http::Request& req);
http::Reply batch_toggle(http::Request& req);
http::Reply batches_in_stock(http::Request& req);

// voids.cpp
http::Reply void_one(http::Request& req);
http::Reply void_batch(http::Request& req);

}  // namespace pellory::modules::outbound
