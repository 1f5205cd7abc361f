#include "core/db/internal.h"

namespace pellory::db {

// Writers get the database in the order they asked for it. Each waiter has its own wake-up, so a release
// wakes only the next writer, not every thread in the queue. The wake-up is signalled after the queue's mutex is
// released: a writer woken while the releasing thread still held it would at once sleep again on the mutex, and
// on a busy machine each of those sleeps costs about as long as a short write.
void WriterQueue::lock() {
  std::unique_lock lk(m_);
  if (!busy_ && waiters_.empty()) {
    busy_ = true;
    return;
  }
  auto turn = std::make_shared<std::condition_variable>();
  waiters_.push_back(turn);
  turn->wait(lk, [&] { return !busy_ && waiters_.front() == turn; });
  waiters_.pop_front();
  busy_ = true;
}

void WriterQueue::unlock() {
  std::shared_ptr<std::condition_variable> next;  // kept alive here until it is signalled
  {
    std::lock_guard lk(m_);
    busy_ = false;
    if (!waiters_.empty()) next = waiters_.front();
  }
  if (next) next->notify_one();
}

}  // namespace pellory::db
