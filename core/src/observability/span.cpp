/*
 * Generates trace and span ids and builds spans that time themselves in wall-clock microseconds.
 * An id is 24 lowercase hex digits: 16 from the current nanosecond time and 8 from a process-wide
 * counter, so ids taken in the same nanosecond still differ until the counter wraps at 2^32.
 */
#include "corvane/observability/span.hpp"

#include <atomic>
#include <chrono>

#include "corvane/runtime/clock.hpp"

namespace corvane::observability {

namespace {

std::atomic<std::uint32_t> g_id_counter{0};

// Writes v as exactly digits hex characters, lowest nibble last; bits that do not fit are dropped,
// so v 0x1ab with 2 digits gives "ab".
void put_hex(char* out, std::uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[v & 0xF];
    v >>= 4;
  }
}

std::uint64_t unix_nanos() {
  const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock before the epoch yields 0 instead of a wrapped huge value.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

std::string new_id() {
  std::string id(24, '0');
  put_hex(id.data(), unix_nanos(), 16);
  put_hex(id.data() + 16, g_id_counter.fetch_add(1, std::memory_order_relaxed), 8);
  return id;
}

SpanContext SpanContext::root() {
  SpanContext c;
  c.trace_id = new_id();
  c.span_id = new_id();
  return c;
}

SpanContext SpanContext::child_of(const SpanContext& parent) {
  SpanContext c;
  c.trace_id = parent.trace_id;
  c.span_id = new_id();
  c.parent_span_id = parent.span_id;
  return c;
}

const char* span_kind_name(SpanKind k) {
  switch (k) {
    case SpanKind::Internal: return "Internal";
    case SpanKind::Server: return "Server";
    case SpanKind::Client: return "Client";
    case SpanKind::Producer: return "Producer";
    case SpanKind::Consumer: return "Consumer";
  }
  return "Internal";
}

Span Span::start(std::string name, SpanContext context) {
  Span s;
  s.name = std::move(name);
  s.context = std::move(context);
  s.start_time_us = runtime::unix_micros();
  return s;
}

void Span::end() {
  const std::uint64_t now = runtime::unix_micros();
  end_time_us = now;
  // A clock that stepped backwards gives duration 0 instead of an unsigned wrap.
  duration_us = now >= start_time_us ? now - start_time_us : 0;
}

}  // namespace corvane::observability
