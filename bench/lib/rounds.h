// What the drivers over the five-year shop share: the median of their rounds, and waiting for the program's
// background refresher to bring every customer's stored receivable results up to date, so that the rounds time
// the steady state rather than the catch-up after start-up.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/db/db.h"

namespace bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline long long stale_customers() {
  pellory::db::Session s = pellory::db::Session::reader();
  auto q = s.prepare("SELECT count(*) FROM receivable_dirty");
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Seconds until no customer is stale, giving up after ten minutes.
inline double wait_for_stored_results() {
  const auto t0 = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  while (stale_customers() > 0 && since() < 600) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return since();
}

}  // namespace bench
