// What the master endpoints share: field shorthands, request values into statements, stored rows into records,
// and the handlers the router registers.
#pragma once

#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/validate.h"

namespace pellory::modules::master {

using http::json;

// A whole-number member (of kind Int, Qty or Money) that may be left out but not sent as null.
http::Field whole(std::string name, long long fallback, http::Type kind = http::Type::Int);
// The member refused below 0: prices, deposits and counts per unit that make no sense negative.
http::Field non_negative(http::Field f);
// A text member that may be left out but not sent as null.
http::Field text_or(std::string name, const char* fallback);
// A text member that may be null.
http::Field text_or_null(std::string name);

// A request value into a statement: text, whole number or null.
// The current row as an object named by the SELECT's columns, each value as stored.
json row_record(SQLite::Statement& q);

// The given code when not empty, else the next generated one; a code in use is a 400 with `taken`.
std::string assign_code(db::Session& s, const std::string& table, const std::string& prefix, const std::string& given,
                        const char* taken);
// Inserts one row from the body's members (all of `fields` except "code") plus `extra` columns, which take the
// place of a member of the same name; returns its id.
long long insert_from(db::Session& s, const std::string& table, const http::Input& in,
                      const std::vector<http::Field>& fields, const std::vector<std::pair<std::string, json>>& extra);
// Applies to row `id` only the members of `fields` the client sent, and the `extra` columns in place of members of
// the same name; the code is never changed.
void update_sent(db::Session& s, const std::string& table, long long id, const http::Input& in,
                 const std::vector<http::Field>& fields, const std::vector<std::pair<std::string, json>>& extra = {});

// The name of customer `cid`; 404 when there is none.
std::string existing_customer(db::Session& s, long long cid);

http::Reply list_products(http::Request& req);
http::Reply create_product(http::Request& req);
http::Reply update_product(http::Request& req);
http::Reply reorder_products(http::Request& req);

http::Reply list_customers(http::Request& req);
http::Reply create_customer(http::Request& req);
http::Reply update_customer(http::Request& req);

http::Reply list_depts(http::Request& req);
http::Reply create_dept(http::Request& req);
http::Reply update_dept(http::Request& req);
http::Reply disable_dept(http::Request& req);
http::Reply enable_dept(http::Request& req);

http::Reply list_prices(http::Request& req);
http::Reply save_prices(http::Request& req);

// Retiring records: disable, enable and delete (retire.cpp).
http::Reply disable_product(http::Request& req);
http::Reply enable_product(http::Request& req);
http::Reply delete_product(http::Request& req);
http::Reply disable_customer(http::Request& req);
http::Reply enable_customer(http::Request& req);
http::Reply delete_customer(http::Request& req);
http::Reply delete_dept(http::Request& req);

}  // namespace pellory::modules::master
