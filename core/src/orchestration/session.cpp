/*
 * Stores sessions by id in a table shared by every copy of a store and guarded by an awaitable
 * reader-writer lock: lookups and counts take it shared, changes take it exclusive. Each public
 * method forwards to a static coroutine holding its own copy of the table pointer, so the table
 * stays alive while the coroutine is suspended even if the store is destroyed.
 */
#include "corvane/orchestration/session.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace corvane::orchestration {

SessionStore::SessionStore() : table_(std::make_shared<Table>()) {}

// The copy shares the table, so sessions from either store are visible to both; only sessions
// created through the returned store get the TTL.
SessionStore SessionStore::with_default_ttl(std::int64_t ttl_secs) const {
  SessionStore s = *this;
  s.ttl_ = ttl_secs;
  return s;
}

asio::awaitable<Session> SessionStore::create(std::string id) const { return do_create(table_, ttl_, std::move(id)); }
asio::awaitable<std::optional<Session>> SessionStore::get(std::string id) const { return do_get(table_, std::move(id)); }
asio::awaitable<void> SessionStore::update(Session session) const { return do_update(table_, std::move(session)); }
asio::awaitable<std::optional<Session>> SessionStore::remove(std::string id) const {
  return do_remove(table_, std::move(id));
}
asio::awaitable<std::size_t> SessionStore::count() const { return do_count(table_); }
asio::awaitable<std::size_t> SessionStore::cleanup_expired() const { return do_cleanup_expired(table_); }

asio::awaitable<Session> SessionStore::do_create(TablePtr table, std::optional<std::int64_t> default_ttl, std::string id) {
  // The clock is read before the lock is taken.
  Session s = Session::make(id);
  if (default_ttl) {
    // Saturate instead of overflowing: a session whose expiry would lie beyond the
    // signed range simply never expires in practice.
    const auto created = static_cast<std::int64_t>(s.created_at);
    const std::int64_t ttl = *default_ttl;
    std::int64_t expires;
    if (__builtin_add_overflow(created, ttl, &expires)) {
      // Example: created 100 with ttl INT64_MAX overflows and gives INT64_MAX; a negative ttl that
      // overflows gives INT64_MIN.
      expires = ttl > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    s.expires_at = expires;
  }
  auto guard = co_await table->lock.exclusive();
  // A session with an existing id is replaced, not rejected.
  table->sessions.insert_or_assign(std::move(id), s);
  co_return s;
}

asio::awaitable<std::optional<Session>> SessionStore::do_get(TablePtr table, std::string id) {
  auto guard = co_await table->lock.shared();
  auto it = table->sessions.find(id);
  if (it == table->sessions.end()) co_return std::nullopt;
  co_return it->second;
}

asio::awaitable<void> SessionStore::do_update(TablePtr table, Session session) {
  auto guard = co_await table->lock.exclusive();
  std::string id = session.id;
  // Keyed by session.id, so updating an unknown id inserts it.
  table->sessions.insert_or_assign(std::move(id), std::move(session));
}

asio::awaitable<std::optional<Session>> SessionStore::do_remove(TablePtr table, std::string id) {
  auto guard = co_await table->lock.exclusive();
  auto node = table->sessions.extract(id);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

asio::awaitable<std::size_t> SessionStore::do_count(TablePtr table) {
  auto guard = co_await table->lock.shared();
  co_return table->sessions.size();
}

asio::awaitable<std::size_t> SessionStore::do_cleanup_expired(TablePtr table) {
  // One exclusive section for scan and removal, so nothing slips in between.
  auto guard = co_await table->lock.exclusive();
  // Ids are gathered first and erased in a second pass, so nothing is erased while the loop is
  // still walking the table.
  std::vector<std::string> expired;
  for (const auto& [id, s] : table->sessions) {
    if (s.is_expired()) expired.push_back(id);
  }
  for (const auto& id : expired) table->sessions.erase(id);
  co_return expired.size();
}

}  // namespace corvane::orchestration
