// Wall-clock readings in UTC, in the units the subsystems store.
//
// A clock that reads earlier than the Unix epoch gives 0 rather than wrapping.
//
// Thread-safety: pure functions of the system clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::runtime {

namespace detail {
template <class Unit>
inline std::uint64_t since_epoch() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto n = std::chrono::duration_cast<Unit>(d).count();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}
}  // namespace detail

inline std::uint64_t unix_secs() { return detail::since_epoch<std::chrono::seconds>(); }
inline std::uint64_t unix_millis() { return detail::since_epoch<std::chrono::milliseconds>(); }
inline std::uint64_t unix_micros() { return detail::since_epoch<std::chrono::microseconds>(); }

}  // namespace corvane::runtime
