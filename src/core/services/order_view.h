// What an outbound order shows: the header members its list and its detail share, and the detail object, which
// the order screens and the delivery receipt both answer with.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/query.h"
#include "core/receivable.h"

namespace pellory::services {

// The department column of a list: empty for 0, the department's name, or "已删除部门" when it is gone.
std::string dept_name_sql(const std::string& column);

// The header members, up to and including `need_receipt`, over "outbound_order o LEFT JOIN customer c".
const std::vector<query::Column>& order_head_columns();

// Turns the 0/1 members `dept_mixed` and `need_receipt` into booleans.
void order_flags(nlohmann::ordered_json& row);

// The allocation figures of a row: from the replay's record, 0 when there is none (voided orders).
void put_order_money(nlohmann::ordered_json& row, const receivable::OrderResult* r);

// The detail object of an order with its lines (404 "出库单不存在").
nlohmann::ordered_json order_detail(db::Session& s, long long id);

}  // namespace pellory::services
