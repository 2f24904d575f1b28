// The Python class RetryConfig (registration group 6) as other binding files see it:
// the clients' complete_with_retry take one as an argument.
#pragma once

#include <nanobind/nanobind.h>

#include "corvane/retry/retry.hpp"

namespace corvane::py {

namespace nb = nanobind;

// Immutable from Python, so it needs no borrow flag.
struct PyRetryConfig {
  retry::RetryConfig v;
};

// A RetryConfig argument: None (or omitted) gives the defaults; anything that is not
// a RetryConfig raises TypeError naming `arg_name`.
retry::RetryConfig retry_config_arg(nb::handle h, const char* arg_name);

}  // namespace corvane::py
