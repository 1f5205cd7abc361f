/*
 * Rebuilds container and deposit balances by feeding bucket_txn lines one by one into accounts
 * that start at zero. replay_deposits hands each line to the replay of every cut-off it falls
 * under; customer and by_customer then add up the accounts of one replay. Line order matters
 * because held is cut at zero and a return without its own unit uses the average held at that
 * point.
 */
#include "core/services/deposit_replay.h"

#include <algorithm>

namespace pellory::services {

void DepositReplay::apply(const ContainerLine& line) {
  DepositAccount& a =
      accounts_[{line.customer_id, line.dept_id, line.container.empty() ? kUnknownContainer : line.container}];
  if (line.direction == "issue") a.totals.issue(line.qty, line.deposit_price);
  else if (line.direction == "return") a.totals.take_back(line.qty, line.deposit_price);
  if (line.direction == "refund") a.refunded += line.amount;
  // The amount comes off whatever the direction, after an issue or return has been booked. Held
  // 5000 less 2000 leaves 3000, less 6000 leaves 0, and a line of -2000 adds 2000 back.
  a.totals.held = std::max(0LL, a.totals.held - line.amount);
}

DepositSums DepositReplay::customer(long long customer_id, std::optional<long long> dept_id) const {
  DepositSums out;
  // Keys sort by customer first, so one customer's accounts lie side by side; the start key finds
  // the first of them as long as department ids are not negative.
  for (auto it = accounts_.lower_bound({customer_id, 0, ""});
       it != accounts_.end() && std::get<0>(it->first) == customer_id; ++it) {
    if (dept_id && std::get<1>(it->first) != *dept_id) continue;
    out.held += it->second.totals.held;
    out.owed += it->second.totals.owed();
    out.refunded += it->second.refunded;
  }
  return out;
}

std::map<long long, DepositSums> DepositReplay::by_customer() const {
  std::map<long long, DepositSums> out;
  for (const auto& [key, a] : accounts_) {
    DepositSums& c = out[std::get<0>(key)];
    c.held += a.totals.held;
    c.owed += a.totals.owed();
    c.refunded += a.refunded;
  }
  return out;
}

std::vector<DepositReplay> replay_deposits(db::Session& s, std::optional<long long> customer_id,
                                           const std::vector<std::string>& cutoffs) {
  std::vector<DepositReplay> out(cutoffs.size());
  // For an empty list max_element would give end(), which must not be dereferenced.
  if (cutoffs.empty()) return out;
  const std::string last = *std::max_element(cutoffs.begin(), cutoffs.end());
  // Every customer: one plain walk in id order (through the day index each line would be a lookup of its own);
  // one customer: its index, which keeps the id order.
  auto q = s.prepare(
      "SELECT customer_id, coalesce(dept_id, 0), coalesce(container, ''), direction, coalesce(qty, 0), "
      "coalesce(deposit_price, 0), coalesce(amount, 0), day FROM bucket_txn " +
      std::string(customer_id ? "INDEXED BY ix_bucket_txn_customer_id WHERE customer_id = ? AND day <= ?"
                              : "NOT INDEXED WHERE day <= ?") +
      " ORDER BY id");
  int i = 1;
  if (customer_id) q.bind(i++, static_cast<int64_t>(*customer_id));
  q.bind(i, last);
  ContainerLine line;
  while (q.executeStep()) {
    line.customer_id = q.getColumn(0).getInt64();
    line.dept_id = q.getColumn(1).getInt64();
    line.container = q.getColumn(2).getString();
    line.direction = q.getColumn(3).getString();
    line.qty = q.getColumn(4).getInt64();
    line.deposit_price = q.getColumn(5).getInt64();
    line.amount = q.getColumn(6).getInt64();
    const std::string day = q.getColumn(7).getString();
    // Days compare as text and cut-offs may come in any order: with cut-offs on the 10th and 31st
    // of a month, a line of the 15th reaches only the second.
    for (size_t k = 0; k < cutoffs.size(); ++k)
      if (day <= cutoffs[k]) out[k].apply(line);
  }
  return out;
}

}  // namespace pellory::services
