// EventBus: fans published events out over bounded broadcast channels, one that
// carries every event and one per event type that has subscribers.
//
// Channels. A channel keeps the events that some receiver has not taken yet, at most
// `capacity` of them: when a send finds the buffer full, the oldest event is dropped
// and a receiver that had not taken it skips it (its `missed` count grows). A receiver
// sees only events sent after it subscribed, in send order. A send with no receiver
// attached is dropped at once. The buffer grows with use rather than being reserved
// up front, so a large capacity costs nothing until events pile up.
//
// Lifetime. Dropping the bus closes its channels: receivers still get what was sent
// before, then report `closed`.
//
// Thread-safety: publish, subscribe and subscriber_count may be called from any
// thread at once. The per-type table is behind a reader-writer lock (publish reads,
// subscribe to a new type writes). A Receiver may be used from several threads;
// its awaitable recv() owns what it uses and may outlive the Receiver and the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "corvane/events/types.hpp"
#include "corvane/result.hpp"

namespace corvane::events {

namespace detail {
struct Channel;
struct ReceiverState;
}  // namespace detail

// An event taken by an awaitable receive but not yet handed over. When the waiting
// caller has gone (its Future was cancelled while the event was on its way), the
// lease is dropped uncommitted and the event goes back to the receiver, provided
// nothing was taken after it; so cancelling a receive does not lose an event.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<detail::ReceiverState> s, std::uint64_t seq) : s_(std::move(s)), seq_(seq) {}
  Lease(Lease&& o) noexcept : s_(std::move(o.s_)), seq_(o.seq_) {}
  Lease& operator=(Lease&& o) noexcept;
  ~Lease();
  // The event reached its caller: it stays taken.
  void commit();

 private:
  std::shared_ptr<detail::ReceiverState> s_;
  std::uint64_t seq_ = 0;
};

// What one receive gives: an event, or nothing (empty buffer, or closed).
struct Received {
  std::optional<Event> event;
  bool closed = false;  // the bus is gone and every buffered event was taken
  Lease lease;          // set by recv(): commit it once the event is delivered
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ReceiverState> s) : s_(std::move(s)) {}

  // The next buffered event, without waiting.
  Received try_recv() const;
  // Waits for the next event (or closure). Cancelling the awaiting task abandons the
  // wait without taking an event.
  asio::awaitable<Received> recv() const { return do_recv(s_); }
  // Events skipped because this receiver fell more than `capacity` behind.
  std::uint64_t missed() const;
  // Events buffered for this receiver.
  std::size_t pending() const;

 private:
  static asio::awaitable<Received> do_recv(std::shared_ptr<detail::ReceiverState> s);
  std::shared_ptr<detail::ReceiverState> s_;
};

class EventBus {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kMaxCapacity = SIZE_MAX / 2;

  EventBus();  // with_capacity(256)
  // Refuses 0 and anything above kMaxCapacity before making anything.
  static Result<EventBus, std::string> with_capacity(std::size_t capacity);

  // Sends the event on the bus-wide channel, then on its type's channel when one
  // exists. Never fails: a send without receivers is dropped.
  void publish(const Event& event) const;
  void publish_batch(const std::vector<Event>& events) const;
  // Receivers attached to the bus-wide channel.
  std::size_t subscriber_count() const;
  std::size_t capacity() const;

  // A receiver of every event published from now on.
  Receiver subscribe() const;
  // A receiver of the events of one type published from now on.
  Receiver subscribe(EventType type) const;

 private:
  struct Shared;
  explicit EventBus(std::size_t capacity);
  std::shared_ptr<Shared> s_;
};

}  // namespace corvane::events
