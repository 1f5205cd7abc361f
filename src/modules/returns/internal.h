// What the returns endpoints share: the handlers the router registers.
#pragma once

#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::returns {

// bucket_returns.cpp: returns booked by hand, their list and their voids.
http::Reply return_one(http::Request& req);
http::Reply return_batch(http::Request& req);
http::Reply list_returns(http::Request& req);
http::Reply void_return(http::Request& req);
http::Reply void_returns(http::Request& req);

// reconcile.cpp
http::Reply bucket_stock(http::Request& req);

// receipt.cpp
http::Reply receipt(http::Request& req);

}  // namespace pellory::modules::returns
