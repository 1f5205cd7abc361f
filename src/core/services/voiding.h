// The voiding rules every ledger shares: the void marker, the live-records filter and batch voids.
#pragma once

#include <functional>
#include <string>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"
#include "core/query.h"

namespace pellory::services {

// Sets void = 1, void_at = now and void_by = the login name on one record of a voidable table.
void mark_void(db::Session& s, const std::string& table, long long id, const std::string& username);

// The SQL condition for live records: void = 0 and, with `with_ref`, not a reverse line ("void").
// `alias` qualifies the columns ("s." for "stock_ledger s").
std::string only_active_sql(const std::string& alias = "", bool with_ref = true);
void only_active(query::Query& q, const std::string& alias = "", bool with_ref = true);

// How one batch-void endpoint words its answers; "{done}" and "{failed}" are filled in.
struct BatchVoidTexts {
  std::string empty;
  size_t limit = 500;
  std::string over_limit;
  std::string success;
  std::string failure;
};

// Voids the ids of the request body {"ids": [...]} one by one, each in its own writing transaction: a refusal
// or failure of one id rolls back only that id and is reported as "#{id}：{detail}". The caller checks the
// permission and role first.
http::Reply batch_void(http::Request& req, const BatchVoidTexts& texts,
                       const std::function<void(db::Session&, long long id)>& void_one);

}  // namespace pellory::services
