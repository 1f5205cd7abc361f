// What the material endpoints share: lookups and one-id statements, and the handlers the router registers.
#pragma once

#include <string>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"
#include "core/services/materials.h"

namespace pellory::modules::material {

// Material `mid`; 404 when there is none.
services::Material existing(db::Session& s, long long mid);
// The single count a statement with one id parameter answers.
long long count_of(db::Session& s, const std::string& sql, long long id);
void exec_with_id(db::Session& s, const std::string& sql, long long id);

// materials.cpp
http::Reply list_materials(http::Request& req);
http::Reply create_material(http::Request& req);
http::Reply update_material(http::Request& req);
http::Reply delete_material(http::Request& req);
http::Reply disable_material(http::Request& req);
http::Reply enable_material(http::Request& req);

// rules.cpp
http::Reply list_rules(http::Request& req);
http::Reply save_rules(http::Request& req);
http::Reply delete_rule(http::Request& req);

// ledger.cpp
http::Reply list_txn(http::Request& req);
http::Reply add_txn(http::Request& req);
http::Reply void_txn(http::Request& req);
http::Reply void_txn_batch(http::Request& req);
http::Reply adjust(http::Request& req);

}  // namespace pellory::modules::material
