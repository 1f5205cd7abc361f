/*
 * Keeps a queue of event times per key, oldest first, and answers from its length once expired
 * times are dropped. The public methods lock the mutex and then call recent(), which relies on
 * that lock. The steady clock keeps changes of the system time from shifting the window.
 */
#include "core/rate_limit.h"

#include <algorithm>

namespace pellory::rate_limit {

std::deque<Window::Clock::time_point>& Window::recent(const std::string& key, Clock::time_point now) {
  const auto start = now - std::chrono::seconds(limit_.seconds);
  auto drop_old = [&](std::deque<Clock::time_point>& events) {
    while (!events.empty() && events.front() <= start) events.pop_front();
  };
  if (events_.size() >= sweep_at_) {
    for (auto it = events_.begin(); it != events_.end();) {
      drop_old(it->second);
      it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
    // Growing the threshold with the survivors spreads the cost of full passes: 3000 keys left
    // means the next sweep at 6000.
    sweep_at_ = std::max<size_t>(1024, events_.size() * 2);
  }
  // Looked up after the sweep, which could otherwise erase this entry.
  auto& events = events_[key];
  drop_old(events);
  return events;
}

bool Window::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto& events = recent(key, now);
  if (events.size() >= static_cast<size_t>(limit_.count)) return false;
  events.push_back(now);
  return true;
}

void Window::add(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  recent(key, now).push_back(now);
}

double Window::seconds_blocked(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const auto& events = recent(key, now);
  // With a count of 5 and 7 events held, index 2 decides: once it expires, 4 remain.
  if (events.size() < static_cast<size_t>(limit_.count)) return 0;
  // The key is free again once all but count − 1 of its events have left the window.
  const auto freed = events[events.size() - limit_.count] + std::chrono::seconds(limit_.seconds);
  return std::chrono::duration<double>(freed - now).count();
}

}  // namespace pellory::rate_limit
