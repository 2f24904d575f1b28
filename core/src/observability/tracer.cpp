#include "corvane/observability/tracer.hpp"

namespace corvane::observability {

Span Tracer::start_span(std::string name) const {
  SpanContext ctx;
  {
    std::lock_guard lk(context_mu_);
    ctx = current_ ? SpanContext::child_of(*current_) : SpanContext::root();
  }
  return Span::start(std::move(name), std::move(ctx));
}

void Tracer::record_span(const Span& span) {
  Span copy = span;  // copied outside the lock: only the append is serialised
  std::lock_guard lk(spans_mu_);
  spans_.push_back(std::move(copy));
}

void Tracer::record_span(Span&& span) {
  std::lock_guard lk(spans_mu_);
  spans_.push_back(std::move(span));
}

std::vector<Span> Tracer::spans() const {
  std::lock_guard lk(spans_mu_);
  return spans_;
}

std::size_t Tracer::span_count() const {
  std::lock_guard lk(spans_mu_);
  return spans_.size();
}

void Tracer::clear_spans() {
  std::vector<Span> dropped;
  {
    std::lock_guard lk(spans_mu_);
    dropped.swap(spans_);
  }
  // `dropped` is freed here, after the lock is released.
}

}  // namespace corvane::observability
