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
// The detail object of an order (404 "出库单不存在"); the delivery receipt answers with it too.
http::json serialize_order(db::Session& s, long long id);

// batches.cpp
http::Reply batch_config(http::Request& req);
http::Reply batch_toggle(http::Request& req);
http::Reply batches_in_stock(http::Request& req);

// voids.cpp
http::Reply void_one(http::Request& req);
http::Reply void_batch(http::Request& req);

// The department column of a list: empty for 0, the department's name, or "已删除部门" when it is gone.
std::string dept_name_sql(const std::string& column);

}  // namespace pellory::modules::outbound
