// Spans: named, timed operations with a kind, a status, attributes and a trace
// context, recorded by a Tracer.
//
// Identifiers (trace and span ids) are 24 lowercase hex digits: the wall clock in
// nanoseconds (16 digits) followed by a process-wide 32-bit counter (8 digits), so two
// ids taken in the same nanosecond still differ.
//
// Thread-safety: new_id() may be called from any thread. Span and SpanContext are
// plain values; a single value needs external synchronisation for changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json/value.hpp"

namespace corvane::observability {

// A fresh trace or span id.
std::string new_id();

struct SpanContext {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;

  // A root context: the trace id is taken first, then the span id.
  static SpanContext root();
  // A child of `parent`: same trace, a new span id, the parent's span id as parent.
  static SpanContext child_of(const SpanContext& parent);
};

enum class SpanKind : std::uint8_t { Internal, Server, Client, Producer, Consumer };
const char* span_kind_name(SpanKind k);

struct SpanStatus {
  enum class Code : std::uint8_t { Unset, Ok, Error };
  Code code = Code::Unset;
  std::string message;  // only for Error

  static SpanStatus unset() { return {}; }
  static SpanStatus ok() { return {Code::Ok, {}}; }
  static SpanStatus error(std::string m) { return {Code::Error, std::move(m)}; }
};

struct Span {
  std::string name;
  SpanContext context;
  SpanKind kind = SpanKind::Internal;
  SpanStatus status;
  std::uint64_t start_time_us = 0;
  std::optional<std::uint64_t> end_time_us;
  std::optional<std::uint64_t> duration_us;
  json::Map attributes;

  // A started span with the given context (kind Internal, status Unset).
  static Span start(std::string name, SpanContext context);

  // Closes the span now; a second call overwrites the end time and duration. The
  // duration is 0 when the wall clock went backwards since the start.
  void end();
  void set_attribute(std::string key, json::Value value) { attributes[std::move(key)] = std::move(value); }
  void set_status(SpanStatus s) { status = std::move(s); }
};

}  // namespace corvane::observability
