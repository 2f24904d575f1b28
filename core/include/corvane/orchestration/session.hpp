// SessionStore: an in-memory table from session id to Session, shared between tasks.
//
// The table sits behind an asynchronous reader-writer lock: get and count read it
// shared, create, update, remove and cleanup_expired write it exclusively, each for
// one operation. Several stores may share one table (with_default_ttl); the table is
// freed with the last store that refers to it. Expired sessions are not hidden: they
// stay until cleanup_expired removes them.
//
// Thread-safety: every operation may run concurrently from any task; the store object
// itself is an immutable handle. The awaitables own what they use (the table is
// shared, the arguments are copied), so they may outlive the store object that made
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "corvane/orchestration/types.hpp"
#include "corvane/runtime/rwlock.hpp"

namespace corvane::orchestration {

class SessionStore {
 public:
  SessionStore();

  // A store sharing this store's table whose created sessions expire `ttl_secs`
  // after creation (0 or less: already expired at creation).
  SessionStore with_default_ttl(std::int64_t ttl_secs) const;
  std::optional<std::int64_t> default_ttl_secs() const { return ttl_; }

  asio::awaitable<Session> create(std::string id) const;
  asio::awaitable<std::optional<Session>> get(std::string id) const;
  asio::awaitable<void> update(Session session) const;
  asio::awaitable<std::optional<Session>> remove(std::string id) const;
  asio::awaitable<std::size_t> count() const;
  asio::awaitable<std::size_t> cleanup_expired() const;

 private:
  struct Table {
    runtime::AsyncRwLock lock;
    std::map<std::string, Session> sessions;
  };
  using TablePtr = std::shared_ptr<Table>;

  // The coroutines take their state by value: a coroutine that captured `this` would
  // dangle once the store object is gone.
  static asio::awaitable<Session> do_create(TablePtr t, std::optional<std::int64_t> ttl, std::string id);
  static asio::awaitable<std::optional<Session>> do_get(TablePtr t, std::string id);
  static asio::awaitable<void> do_update(TablePtr t, Session session);
  static asio::awaitable<std::optional<Session>> do_remove(TablePtr t, std::string id);
  static asio::awaitable<std::size_t> do_count(TablePtr t);
  static asio::awaitable<std::size_t> do_cleanup_expired(TablePtr t);

  std::shared_ptr<Table> table_;
  std::optional<std::int64_t> ttl_;
};

}  // namespace corvane::orchestration
