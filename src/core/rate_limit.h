// Recent events per key (a client address, a link token, an account name) counted over a sliding window, for the
// doors anyone can knock at. The limits themselves live in config::Limits.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/config.h"

namespace pellory::rate_limit {

class Window {
 public:
  explicit Window(config::Limit limit) : limit_(limit) {}
  Window(const Window&) = delete;

  // Records one event for the key, unless the key already holds the limit's count within the window: then it
  // records nothing and answers false.
  bool take(const std::string& key);
  // Records one event for the key whatever it holds.
  void add(const std::string& key);
  // Seconds until the key holds fewer events than the limit's count; 0 when it already does.
  double seconds_blocked(const std::string& key);

 private:
  using Clock = std::chrono::steady_clock;
  // The key's events still inside the window, older ones dropped; keys left without events are swept now and
  // then, so keys a caller makes up (tokens, names) do not pile up.
  std::deque<Clock::time_point>& recent(const std::string& key, Clock::time_point now);

  config::Limit limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  size_t sweep_at_ = 1024;
};

}  // namespace pellory::rate_limit
