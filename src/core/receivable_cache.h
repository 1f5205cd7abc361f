// Stored whole-history order results, so that lists over a few thousand orders do not replay every customer's
// history on each request. Triggers on the tables the replay reads mark a customer stale in the same transaction
// as the change; a reader replays the stale customers it needs and takes the stored results for the rest, so an
// answer is always what a fresh replay would give. A thread of its own brings stale customers up to date.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/db/schema.h"
#include "core/receivable.h"

namespace pellory::receivable {

// The stored results, the stale marks and the triggers that set them. Declare after the order and money tables.
std::vector<db::Table> cache_tables();

// Seed step: an empty or outdated store marks every customer with receivable rows stale.
void seed_cache(db::Session& s);

// Customers whose stored results are out of date, in this session's view.
std::set<long long> stale_customers(db::Session& s);

// Whether most customers' stored results are out of date (right after start-up): one replay of everything is then
// cheaper than the stored results plus a replay of each stale customer. current_customers goes by the same rule.
bool mostly_stale(db::Session& s);

// Whole-history results of the given orders (opening debts under − customer id): stored ones for customers that
// are not stale, a replay for those that are. Orders without a result (voided, missing) are absent.
std::map<long long, OrderResult> current_orders(db::Session& s, const std::vector<long long>& order_ids);

// Whole-history results of every customer with receivable rows, as customer_settle over all customers gives them:
// stored ones for customers that are not stale, a replay for those that are.
std::map<long long, CustomerResult> current_customers(db::Session& s);

// Replays up to `limit` stale customers in a writing session and stores their results; returns how many it did.
size_t refresh_stale(db::Session& w, size_t limit);

// Keeps the store up to date in the background while it lives: wakes every few seconds, and refreshes a few
// customers per writing transaction so that it never holds the writer long.
class CacheRefresher {
 public:
  CacheRefresher();
  ~CacheRefresher();
  CacheRefresher(const CacheRefresher&) = delete;
  CacheRefresher& operator=(const CacheRefresher&) = delete;

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pellory::receivable
