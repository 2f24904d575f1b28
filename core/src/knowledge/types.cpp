/*
 * Compares JSON values for document filters. Integers compare by value whatever their signed or
 * unsigned storage. Floats compare only with floats, so 1 and 1.0 differ. Containers are walked
 * with an explicit stack rather than by recursion.
 */
#include "corvane/knowledge/types.hpp"

#include <utility>
#include <vector>

namespace corvane::knowledge {

namespace {

bool is_integer(const json::Value& v) { return v.is_number_integer(); }  // signed or unsigned form

bool integers_equal(const json::Value& a, const json::Value& b) {
  // The library stores non-negative integers as unsigned and negative ones as signed, so one
  // number may appear in either form.
  const bool ua = a.is_number_unsigned(), ub = b.is_number_unsigned();
  if (ua && ub) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!ua && !ub) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = ua ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = ua ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  // A negative number never equals an unsigned one; e.g. -1 against 18446744073709551615 is false,
  // although the bits match.
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool json_equal(const json::Value& a, const json::Value& b) {
  // Pairs still to compare; the explicit stack keeps deep values from exhausting the call stack.
  std::vector<std::pair<const json::Value*, const json::Value*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // An integer paired with any non-integer, a float included, is unequal.
    if (is_integer(*x) || is_integer(*y)) {
      if (!is_integer(*x) || !is_integer(*y) || !integers_equal(*x, *y)) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case json::Value::value_t::array: {
        const auto& xa = x->get_ref<const json::Value::array_t&>();
        const auto& ya = y->get_ref<const json::Value::array_t&>();
        if (xa.size() != ya.size()) return false;
        for (std::size_t i = 0; i < xa.size(); ++i) todo.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case json::Value::value_t::object: {
        const auto& xo = x->get_ref<const json::Map&>();
        const auto& yo = y->get_ref<const json::Map&>();
        // With equal sizes, finding each key of `x` in `y` is enough to show the key sets match.
        if (xo.size() != yo.size()) return false;
        for (const auto& [k, v] : xo) {
          auto it = yo.find(k);
          if (it == yo.end()) return false;
          todo.emplace_back(&v, &it->second);
        }
        break;
      }
      case json::Value::value_t::number_float:
        if (x->get<double>() != y->get<double>()) return false;
        break;
      default:  // null, boolean, string, binary: same type, compare the scalar
        if (*x != *y) return false;
        break;
    }
  }
  return true;
}

}  // namespace corvane::knowledge
