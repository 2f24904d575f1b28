#include "corvane/events/bus.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <system_error>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::events {

namespace detail {

// One suspended recv(). The sender wakes it by cancelling its timer on the timer's
// own executor (the coroutine's strand), so the wake-up cannot run before the wait
// has started; `notified` keeps a second sender from posting a second wake-up.
struct Waiter {
  std::shared_ptr<asio::steady_timer> timer;
  bool notified = false;
};

struct Channel {
  explicit Channel(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  const std::size_t capacity;
  // buf[i] is the event with sequence number base + i.
  std::deque<std::shared_ptr<const Event>> buf;
  std::uint64_t base = 0;
  bool closed = false;
  std::vector<ReceiverState*> receivers;

  std::uint64_t end_seq() const { return base + buf.size(); }

  // Drops the events every receiver has taken (lock held).
  void trim_locked();
  void wake_locked();
  // False when nobody listens or the event could not be stored.
  bool send(std::shared_ptr<const Event> e);
  void close();
};

struct ReceiverState {
  explicit ReceiverState(std::shared_ptr<Channel> c) : ch(std::move(c)) {
    std::lock_guard lk(ch->mu);
    next = ch->end_seq();
    ch->receivers.push_back(this);
  }
  ~ReceiverState() {
    std::lock_guard lk(ch->mu);
    std::erase(ch->receivers, this);
    ch->trim_locked();
  }
  ReceiverState(const ReceiverState&) = delete;
  ReceiverState& operator=(const ReceiverState&) = delete;

  // Takes the next event (lock held). Without `trim` the taken event stays buffered
  // so that an uncommitted lease can give it back.
  Received take_locked(bool trim = true) {
    Received r;
    if (next < ch->base) {
      missed += ch->base - next;
      next = ch->base;
    }
    if (next < ch->end_seq()) {
      const bool was_oldest = next == ch->base;
      r.event = *ch->buf[static_cast<std::size_t>(next - ch->base)];
      ++next;
      if (was_oldest && trim) ch->trim_locked();
    } else {
      r.closed = ch->closed;
    }
    return r;
  }

  std::shared_ptr<Channel> ch;
  std::uint64_t next = 0;  // sequence number of the next event to take
  std::uint64_t missed = 0;
  std::vector<std::shared_ptr<Waiter>> waiters;
};

void Channel::trim_locked() {
  std::uint64_t keep_from = end_seq();
  for (const ReceiverState* r : receivers) keep_from = std::min(keep_from, std::max(r->next, base));
  while (base < keep_from) {
    buf.pop_front();
    ++base;
  }
}

void Channel::wake_locked() {
  for (ReceiverState* r : receivers) {
    for (auto& w : r->waiters) {
      if (w->notified) continue;
      w->notified = true;
      asio::post(w->timer->get_executor(), [t = w->timer] { t->cancel(); });
    }
  }
}

bool Channel::send(std::shared_ptr<const Event> e) {
  std::lock_guard lk(mu);
  if (receivers.empty() || closed) return false;
  try {
    if (buf.size() >= capacity) {
      buf.pop_front();
      ++base;
    }
    buf.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return false;  // out of memory: this event is lost, the channel stays usable
  }
  wake_locked();
  return true;
}

void Channel::close() {
  std::lock_guard lk(mu);
  closed = true;
  wake_locked();
}

}  // namespace detail

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Lease old(std::move(*this));  // gives back what this lease held, after the swap
    s_ = std::move(o.s_);
    seq_ = o.seq_;
  }
  return *this;
}

Lease::~Lease() {
  // The lock is released before s_ (a member, destroyed after this body), which
  // may be the last reference to the receiver.
  if (!s_) return;
  std::lock_guard lk(s_->ch->mu);
  // Only when nothing was taken since and the event is still buffered.
  if (s_->next == seq_ + 1 && seq_ >= s_->ch->base) {
    s_->next = seq_;
    s_->ch->wake_locked();
  } else {
    s_->ch->trim_locked();
  }
}

void Lease::commit() {
  // Moved out first: this may be the last reference to the receiver, whose
  // destructor takes the channel lock, so it must be released after the unlock.
  std::shared_ptr<detail::ReceiverState> s = std::move(s_);
  if (!s) return;
  std::lock_guard lk(s->ch->mu);
  s->ch->trim_locked();
}

struct EventBus::Shared {
  explicit Shared(std::size_t cap) : capacity(cap), all(std::make_shared<detail::Channel>(cap)) {}
  ~Shared() {
    all->close();
    for (auto& c : by_type) {
      if (c) c->close();
    }
  }
  const std::size_t capacity;
  std::shared_ptr<detail::Channel> all;
  mutable std::shared_mutex table_mu;
  // Indexed by event type; empty slots have no channel yet.
  std::array<std::shared_ptr<detail::Channel>, kEventTypeCount> by_type;
};

EventBus::EventBus() : EventBus(kDefaultCapacity) {}
EventBus::EventBus(std::size_t capacity) : s_(std::make_shared<Shared>(capacity)) {}

Result<EventBus, std::string> EventBus::with_capacity(std::size_t capacity) {
  if (capacity == 0) return make_err(std::string("capacity must be at least 1"));
  if (capacity > kMaxCapacity) {
    return make_err("capacity must be at most " + std::to_string(kMaxCapacity) + ", got " + std::to_string(capacity));
  }
  return EventBus(capacity);
}

void EventBus::publish(const Event& event) const {
  auto shared = std::make_shared<const Event>(event);
  s_->all->send(shared);
  std::shared_lock lk(s_->table_mu);
  const auto& ch = s_->by_type[static_cast<std::size_t>(event.event_type)];
  if (ch) ch->send(std::move(shared));
}

void EventBus::publish_batch(const std::vector<Event>& events) const {
  for (const auto& e : events) publish(e);
}

std::size_t EventBus::subscriber_count() const {
  std::lock_guard lk(s_->all->mu);
  return s_->all->receivers.size();
}

std::size_t EventBus::capacity() const { return s_->capacity; }

Receiver EventBus::subscribe() const { return Receiver(std::make_shared<detail::ReceiverState>(s_->all)); }

Receiver EventBus::subscribe(EventType type) const {
  std::unique_lock lk(s_->table_mu);
  auto& ch = s_->by_type[static_cast<std::size_t>(type)];
  if (!ch) ch = std::make_shared<detail::Channel>(s_->capacity);
  return Receiver(std::make_shared<detail::ReceiverState>(ch));
}

Received Receiver::try_recv() const {
  std::lock_guard lk(s_->ch->mu);
  return s_->take_locked();
}

std::uint64_t Receiver::missed() const {
  std::lock_guard lk(s_->ch->mu);
  return s_->missed;
}

std::size_t Receiver::pending() const {
  std::lock_guard lk(s_->ch->mu);
  const std::uint64_t from = std::max(s_->next, s_->ch->base);
  return static_cast<std::size_t>(s_->ch->end_seq() - from);
}

asio::awaitable<Received> Receiver::do_recv(std::shared_ptr<detail::ReceiverState> s) {
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<detail::Waiter>();
  waiter->timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  // Unregisters the waiter however the coroutine ends (result, cancellation, or the
  // frame being destroyed).
  struct Unregister {
    detail::ReceiverState& s;
    const std::shared_ptr<detail::Waiter>& w;
    ~Unregister() {
      std::lock_guard lk(s.ch->mu);
      std::erase(s.waiters, w);
    }
  } unregister{*s, waiter};
  for (;;) {
    {
      std::lock_guard lk(s->ch->mu);
      const std::uint64_t seq = std::max(s->next, s->ch->base);
      Received r = s->take_locked(false);
      if (r.event) r.lease = Lease(s, seq);
      if (r.event || r.closed) co_return r;
      waiter->notified = false;
      if (std::find(s->waiters.begin(), s->waiters.end(), waiter) == s->waiters.end()) s->waiters.push_back(waiter);
    }
    asio::error_code ec;
    auto wait = waiter->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
      throw std::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace corvane::events
