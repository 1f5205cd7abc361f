// Deposits and containers as they stood on a past day: the container lines replayed up to a cut-off, each
// customer × department × container kind apart, by the same rules that keep the container accounts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/db.h"
#include "core/services/containers.h"

namespace pellory::services {

// One bucket_txn line as the replay needs it; voided lines and reverse lines count like any other.
struct ContainerLine {
  long long customer_id = 0, dept_id = 0;
  std::string container;  // an empty kind reads as "未知容器"
  std::string direction;  // "issue", "return" or "refund"
  long long qty = 0, deposit_price = 0, amount = 0;
};

struct DepositAccount {
  AccountTotals totals;
  long long refunded = 0;  // deposit paid back by refund lines; an undone refund's reverse line takes it back
};

// Deposit held, net containers owed (stored ones counting negative) and deposit refunded, summed over accounts.
struct DepositSums {
  long long held = 0, owed = 0, refunded = 0;
};

using DepositKey = std::tuple<long long, long long, std::string>;  // customer, department, container kind

class DepositReplay {
 public:
  // Applies the next line; lines must come in ascending id.
  void apply(const ContainerLine& line);

  const std::map<DepositKey, DepositAccount>& accounts() const { return accounts_; }
  // One customer's sums, over every department or over one.
  DepositSums customer(long long customer_id, std::optional<long long> dept_id = std::nullopt) const;
  // Every customer's sums.
  std::map<long long, DepositSums> by_customer() const;

 private:
  std::map<DepositKey, DepositAccount> accounts_;
};

// The replays of one customer's lines (or every customer's) up to each cut-off, read in one pass: element i holds
// the lines dated up to cutoffs[i].
std::vector<DepositReplay> replay_deposits(db::Session& s, std::optional<long long> customer_id,
                                           const std::vector<std::string>& cutoffs);

}  // namespace pellory::services
