// Quoting texts for __repr__ the way a debugger shows a string: between double
// quotes, with a backslash before '"' and '\', \n \r \t for those controls and
// \u{hex} for every other control character (C0, DEL and C1).
#pragma once

#include <string>
#include <string_view>

namespace corvane::py {

std::string debug_quoted(std::string_view s);

}  // namespace corvane::py
