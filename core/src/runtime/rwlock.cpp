#include "corvane/runtime/rwlock.hpp"

#include <vector>

namespace corvane::runtime {

void AsyncRwLock::grant_locked(std::unique_lock<std::mutex>& l) {
  std::vector<std::unique_ptr<Completion>> ready;
  while (!queue_.empty() && !writer_) {
    Waiter& w = queue_.front();
    if (w.exclusive) {
      if (readers_ > 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    ready.push_back(std::move(w.done));
    queue_.pop_front();
  }
  l.unlock();
  for (auto& c : ready) c->complete({});
}

void AsyncRwLock::unlock_shared() {
  std::unique_lock<std::mutex> l(m_);
  if (readers_ > 0) --readers_;
  grant_locked(l);
}

void AsyncRwLock::unlock() {
  std::unique_lock<std::mutex> l(m_);
  writer_ = false;
  grant_locked(l);
}

void AsyncRwLock::cancel_waiter(std::uint64_t id) {
  std::unique_lock<std::mutex> l(m_);
  std::unique_ptr<Completion> cancelled;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->id == id) {
      cancelled = std::move(it->done);
      queue_.erase(it);
      break;
    }
  }
  // Removing a writer from the head may let the readers behind it in.
  grant_locked(l);
  if (cancelled) cancelled->complete(asio::error::operation_aborted);
}

}  // namespace corvane::runtime
