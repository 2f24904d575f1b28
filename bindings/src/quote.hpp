// Quoting texts for __repr__ the way a debugger shows a string (see
// corvane/text/format.hpp for the exact form).
#pragma once

#include "corvane/text/format.hpp"

namespace corvane::py {

using text::debug_quoted;

}  // namespace corvane::py
