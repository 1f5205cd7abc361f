// One return of empty containers onto a container account, with every check a return needs; returns booked at
// the shop and those collected with a delivery receipt both go through it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/services/bounds.h"

namespace pellory::services {

struct ReturnIn {
  std::string login, user_name;  // who books it: login name (audit) and display name (loss responsible)
  long long customer_id = 0, dept_id = 0;
  std::string container;
  long long qty = 0, damaged = 0;  // good containers, damaged containers
  std::optional<std::string> day, remark;
  bool allow_over = false;
  std::string where;  // put in front of every refusal text to say which row is meant
  std::vector<std::string> loc = {"body", "qty"};  // the request member of the good containers, for a bound refusal
  std::string ref_type = "manual_return";
  std::optional<long long> ref_id;
};

// The account after a return.
struct ReturnSummary {
  std::string container;
  long long dept_id = 0;
  long long owed_qty = 0, stored_qty = 0;  // positive and negative part of the balance, both as positive numbers
  long long deposit_held = 0, damaged_qty = 0;
};

struct ReturnResult {
  std::string message;  // "回收 3 个三环桶，破桶 1 个已记损耗"
  ReturnSummary account;
};

// Books the return (line, deposit refund at the account's unit, loss for damaged containers, audit) in the caller's
// transaction; refusals are thrown before anything is written. `checked_money` bounds the deposit taken back.
ReturnResult do_return(db::Session& s, const ReturnIn& in, const MoneyCheck& checked_money);

}  // namespace pellory::services
