// What the production endpoints share: the handlers the router registers.
#pragma once

#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::production {

// runs.cpp
http::Reply list_rows(http::Request& req);
http::Reply create_row(http::Request& req);
http::Reply create_bulk(http::Request& req);
http::Reply void_one(http::Request& req);
http::Reply void_batch(http::Request& req);

// losses.cpp
http::Reply list_losses(http::Request& req);
http::Reply create_loss(http::Request& req);
http::Reply void_loss(http::Request& req);

}  // namespace pellory::modules::production
