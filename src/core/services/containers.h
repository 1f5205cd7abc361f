// Container accounts: per customer × department × container kind, how many containers are out and how much
// deposit is held. bucket_txn lines are the truth; bucket_account caches their replay.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/schema.h"

namespace pellory::services {

inline constexpr const char* kUnknownContainer = "未知容器";

std::vector<db::Table> container_tables();

struct BucketAccount {
  long long id = 0;
  long long customer_id = 0, dept_id = 0;
  std::string container;
  long long issued_qty = 0, returned_qty = 0, owed_qty = 0, deposit_held = 0;
};

// The running totals of one account, and the two movements every line applies to them.
struct AccountTotals {
  long long issued = 0, returned = 0, held = 0;
  long long owed() const { return issued - returned; }
  void issue(long long qty, long long deposit_price);
  // Returns the deposit unit used: `unit` when not 0, else the average held per owed container.
  long long take_back(long long qty, long long unit);
};

// The product's container kind: its `container`, else its name; "未知容器" for a missing product.
std::string product_container(db::Session& s, long long product_id);

struct BucketMove {
  long long customer_id = 0;
  std::string container;
  long long issue = 0, ret = 0, deposit_price = 0, damaged = 0, dept_id = 0;
  std::optional<std::string> ref_type;
  std::optional<long long> ref_id;
  std::optional<std::string> day, remark;
};
// Books an issue and/or a return on one account (negative values undo) and returns the account after it.
// `collect` receives the ids of the written lines.
BucketAccount bucket_move(db::Session& s, const BucketMove& m, std::vector<long long>* collect = nullptr);

// Replays the lines of one account; deletes the account when no line is left (then returns nothing).
std::optional<BucketAccount> recalc_bucket(db::Session& s, long long customer_id, const std::string& container,
                                           long long dept_id = 0);

struct DepositRefund {
  long long customer_id = 0;
  std::string container;
  long long amount = 0, dept_id = 0;
  std::string method = "现金";
  std::optional<std::string> day, remark, ref_type;
  std::optional<long long> ref_id;
};
// Pays held deposit back (positive amount) or undoes such a refund (negative); refusals are 400s.
BucketAccount deposit_refund(db::Session& s, const DepositRefund& r, std::vector<long long>* collect = nullptr);

std::optional<BucketAccount> find_account(db::Session& s, long long customer_id, const std::string& container,
                                          long long dept_id);

}  // namespace pellory::services
