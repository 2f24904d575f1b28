// Number formatting for display texts (__repr__ and messages).
//
// Floats are written as the shortest decimal that reads back to the same value,
// in plain positional notation (no exponent) and without a trailing ".0":
// 0.5 -> "0.5", 3.0 -> "3", 1e20 -> "100000000000000000000". A 32-bit float is
// formatted as the shortest text for the float itself (0.7f -> "0.7"), not for its
// 64-bit widening.
//
// Texts are quoted the way a debugger shows a string: between double quotes, with a
// backslash before '"' and '\', \n \r \t for those controls and \u{hex} for every
// other control character (C0, DEL and C1).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace corvane::text {

std::string format_float(double v);
std::string format_float(float v);

void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

}  // namespace corvane::text
