/*
 * Creates session records and messages stamped with the runtime clock's Unix seconds, and checks a
 * session's expiry against the current time. A new session takes created_at and last_active from a
 * single reading, and add_message appends to history and then refreshes last_active.
 */
#include "corvane/orchestration/types.hpp"

#include <limits>

#include "corvane/runtime/clock.hpp"

namespace corvane::orchestration {

namespace {
// The clock reading is unsigned, so it is clamped to the int64 maximum before the cast; a reading
// above that maximum would otherwise wrap to a negative time.
std::int64_t now_signed() {
  const std::uint64_t s = runtime::unix_secs();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(s > kMax ? kMax : s);
}
}  // namespace

SessionMessage SessionMessage::make(std::string role, std::string content) {
  SessionMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.timestamp = runtime::unix_secs();
  return m;
}

Session Session::make(std::string id) {
  Session s;
  s.id = std::move(id);
  s.created_at = s.last_active = runtime::unix_secs();  // one clock reading for both
  return s;
}

void Session::add_message(SessionMessage m) {
  history.push_back(std::move(m));
  last_active = runtime::unix_secs();
}

bool Session::is_expired() const { return is_expired_at(now_signed()); }

}  // namespace corvane::orchestration
