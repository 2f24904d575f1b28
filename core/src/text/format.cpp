#include "corvane/text/format.hpp"

#include <charconv>
#include <cmath>

namespace corvane::text {

namespace {

template <class F>
std::string format_impl(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation without a precision gives the shortest round-trip digits; the
  // largest double needs 309 integer digits.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string format_float(double v) { return format_impl(v); }
std::string format_float(float v) { return format_impl(v); }

}  // namespace corvane::text
