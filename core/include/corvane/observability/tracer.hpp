// An in-process span recorder: creates spans and keeps copies of the recorded ones
// in recording order until they are cleared. Nothing is exported.
//
// Thread-safety: every member may be called from several threads at once. The span
// list and the current context each have their own mutex, held for one step only.
// The list has no bound: recording without clearing grows memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/observability/span.hpp"

namespace corvane::observability {

class Tracer {
 public:
  explicit Tracer(std::string service_name = "default") : service_name_(std::move(service_name)) {}

  const std::string& service_name() const { return service_name_; }

  // A started span: a child of the current context when one is set, else a root.
  Span start_span(std::string name) const;
  void record_span(const Span& span);
  void record_span(Span&& span);
  std::vector<Span> spans() const;
  std::size_t span_count() const;
  void clear_spans();

 private:
  std::string service_name_;
  mutable std::mutex spans_mu_;
  std::vector<Span> spans_;
  mutable std::mutex context_mu_;
  std::optional<SpanContext> current_;  // nothing sets it yet: every span is a root
};

}  // namespace corvane::observability
