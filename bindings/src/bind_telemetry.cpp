// Registration group 2: telemetry export settings.
//
// The library has no telemetry exporter. init_otel still converts and checks its
// arguments exactly as an exporter would need them, so code written for a build with
// an exporter fails the same way here on bad settings, and then drops the result.
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/config/config.hpp"
#include "groups.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;

config::StringMap string_map(const std::optional<nb::dict>& d) {
  config::StringMap out;
  if (!d) return out;
  for (auto& [k, v] : pydict_to_string_map(d->ptr())) out.emplace(k, v);
  return out;
}

}  // namespace

void register_telemetry_export(nb::module_& m) {
  m.def(
      "init_otel",
      [](nb::handle endpoint, nb::handle headers, nb::handle service_name, nb::handle resource_attributes,
         nb::handle capture_prompts) {
        // Every argument is type-checked, in order, before any dict is read.
        config::OtelConfig cfg;
        cfg.endpoint = args::opt_str(endpoint, "endpoint");
        std::optional<nb::dict> hdrs = args::opt(headers, "headers", args::dict);
        cfg.service_name = args::opt_str(service_name, "service_name");
        std::optional<nb::dict> attrs = args::opt(resource_attributes, "resource_attributes", args::dict);
        cfg.capture_prompts = args::opt_bool(capture_prompts, "capture_prompts").value_or(false);
        cfg.headers = string_map(hdrs);
        cfg.resource_attributes = string_map(attrs);
        (void)cfg;  // no exporter to hand it to
      },
      "endpoint"_arg = nb::none(), "headers"_arg = nb::none(), "service_name"_arg = nb::none(),
      "resource_attributes"_arg = nb::none(), "capture_prompts"_arg = nb::none(),
      "Checks OpenTelemetry export settings. This build has no exporter: the settings are "
      "validated and dropped, nothing is installed and no state is kept.");
  m.def(
      "otel_feature_enabled", [] { return false; },
      "Whether this build contains an OpenTelemetry exporter (it does not).");
}

}  // namespace corvane::py
