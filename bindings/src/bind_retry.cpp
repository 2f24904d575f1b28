// Registration group 6: RetryConfig.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "groups.hpp"
#include "retry_config.hpp"
#include "corvane/text/format.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;

}  // namespace

// Turns an optional Python argument into a RetryConfig. When args::given reports no argument, it
// returns a default-constructed config. Otherwise the argument must be a RetryConfig wrapper, and
// its value is returned by value, so the caller gets its own copy.
retry::RetryConfig retry_config_arg(nb::handle h, const char* arg_name) {
  if (!args::given(h)) return retry::RetryConfig{};
  return args::instance<PyRetryConfig>(h, arg_name, "RetryConfig").v;
}

void register_retry(nb::module_& m) {
  // A default-constructed config whose field values become the Python keyword defaults below. The
  // Python signature therefore shows the same numbers as the C++ defaults.
  const retry::RetryConfig defaults;
  record_class<PyRetryConfig>(m, "RetryConfig",
                              "How often a chat completion is retried after a transient failure (rate limit, "
                              "5xx, network, timeout) and how long to wait: exponential backoff without jitter.")
      .def(
          "__init__",
          [](PyRetryConfig* self, nb::handle max_retries, nb::handle initial_delay_ms, nb::handle max_delay_ms,
             nb::handle backoff_multiplier) {
            // Starts from the C++ defaults, but each of the four fields is then overwritten from
            // the arguments.
            retry::RetryConfig c;
            c.max_retries = args::u32(max_retries, "max_retries");
            // Python deals in whole milliseconds. The count is wrapped in Millis here, and the
            // getters hand it back through count().
            c.initial_delay = retry::Millis{args::u64(initial_delay_ms, "initial_delay_ms")};
            c.max_delay = retry::Millis{args::u64(max_delay_ms, "max_delay_ms")};
            // The defaults are plain defaults, not "not given": None is a wrong type
            // here and the extractors refuse it.
            c.backoff_multiplier = args::f64(backoff_multiplier, "backoff_multiplier");
            // The wrapper is built in nanobind's storage only after all four conversions succeed,
            // so a bad argument raises before any object exists.
            new (self) PyRetryConfig{c};
          },
          "max_retries"_arg = defaults.max_retries,
          "initial_delay_ms"_arg = defaults.initial_delay.count(),
          "max_delay_ms"_arg = defaults.max_delay.count(),
          "backoff_multiplier"_arg = defaults.backoff_multiplier,
          "max_retries: further attempts after the first; initial_delay_ms: the first wait; max_delay_ms: the "
          "cap of later waits; backoff_multiplier: growth factor per attempt.")
      .def_prop_ro("max_retries", [](const PyRetryConfig& self) { return self.v.max_retries; })
      .def_prop_ro("initial_delay_ms", [](const PyRetryConfig& self) { return self.v.initial_delay.count(); })
      .def_prop_ro("max_delay_ms", [](const PyRetryConfig& self) { return self.v.max_delay.count(); })
      .def_prop_ro("backoff_multiplier", [](const PyRetryConfig& self) { return self.v.backoff_multiplier; })
      .def("__repr__", [](const PyRetryConfig& self) {
        // std::to_string on a double would print six fixed decimals, such as 2.000000. The
        // multiplier therefore goes through text::format_float, while the integer fields use
        // std::to_string.
        return "RetryConfig(max_retries=" + std::to_string(self.v.max_retries) +
               ", initial_delay_ms=" + std::to_string(self.v.initial_delay.count()) +
               ", max_delay_ms=" + std::to_string(self.v.max_delay.count()) +
               ", backoff_multiplier=" + text::format_float(self.v.backoff_multiplier) + ")";
      });
}

}  // namespace corvane::py
