// Result<T, E>: the value-or-error return type of every fallible core operation.
//
// The core never throws across its API; an operation hands back either its value or
// the error record of its subsystem, and the binding layer decides how an error
// becomes a Python exception. This is a deliberately small type (no monadic chain)
// so that call sites stay explicit: `if (!r) return r.error();`.
//
// Thread-safety: a plain value; the usual rules for standard containers apply.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// Wraps an error so that Result<T, E> can be built from it even when T and E are
// the same type, e.g. Result<std::string, std::string>.
template <class E>
struct Err {
  E value;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.value)) {}  // NOLINT
  // A bare error converts implicitly when it cannot be mistaken for a value.
  template <class E2, class = std::enable_if_t<!std::is_same_v<T, E> && std::is_same_v<std::decay_t<E2>, E>>>
  Result(E2&& e) : v_(std::in_place_index<1>, std::forward<E2>(e)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that has no value: either success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
  Result(Err<E2> e) : err_(std::move(e.value)) {}  // NOLINT
  Result(E e) : err_(std::move(e)) {}  // NOLINT

  bool ok() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & { assert(!ok()); return *err_; }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

}  // namespace corvane
