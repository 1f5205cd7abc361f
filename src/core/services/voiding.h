// The voiding rules every ledger shares: the void marker, the live-records filter and batch voids.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/db/db.h"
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

// What a batch void did: how many ids were voided, and "#{id}：{detail}" for each one that was not.
struct BatchVoidResult {
  long long done = 0;
  long long failed = 0;
  std::vector<std::string> errors;
  std::string message;  // the success text, followed by the failure text and the first five errors
};

// Voids the ids one by one, each in its own writing transaction: a refusal or failure of one id rolls back only
// that id. The caller checks the permission, the role and the list itself first.
BatchVoidResult void_each(const std::vector<long long>& ids, const BatchVoidTexts& texts,
                          const std::function<void(db::Session&, long long id)>& void_one);

}  // namespace pellory::services
