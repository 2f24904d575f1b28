/*
 * Sends log events and spans to one process-wide receiver that can be swapped at run time. A mutex
 * guards the receiver pointer, while an atomic flag lets callers skip all work when none is set.
 * `event` and the `Span` constructor take a shared copy of the receiver, check `enabled`, then
 * call it. A span keeps that copy and its id until `close`, which reports the close once.
 */
#include "corvane/log/log.hpp"

#include <mutex>

namespace corvane::log {

namespace detail {

// Fast-path hint only; callers still null-check the receiver they fetch, so a relaxed read is
// enough.
std::atomic<bool> g_any{false};

namespace {
std::mutex g_mutex;
std::shared_ptr<Receiver> g_receiver;
std::atomic<std::uint64_t> g_next_id{0};
}  // namespace

std::shared_ptr<Receiver> current() {
  std::lock_guard<std::mutex> l(g_mutex);
  // A shared copy is returned so the receiver outlives the call, even if `set_receiver` replaces
  // it meanwhile.
  return g_receiver;
}

}  // namespace detail

std::string_view level_name(Level l) noexcept {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_receiver(std::shared_ptr<Receiver> r) {
  std::lock_guard<std::mutex> l(detail::g_mutex);
  detail::g_any.store(r != nullptr, std::memory_order_relaxed);
  detail::g_receiver = std::move(r);
}

void event(std::string_view target, Level level, std::string_view message, std::uint64_t span_id) {
  if (!any_receiver()) return;
  auto r = detail::current();
  if (!r || !r->enabled(target, level)) return;
  r->on_event(span_id, target, level, message);
}

Span::Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields,
           const Span* parent) {
  if (!any_receiver()) return;
  auto r = detail::current();
  if (!r || !r->enabled(target, level)) return;
  SpanMeta meta;
  // Ids start at 1, because 0 marks a span that was never opened or is already closed.
  meta.id = detail::g_next_id.fetch_add(1, std::memory_order_relaxed) + 1;
  // A parent that was never opened gives 0, the same as no parent.
  meta.parent_id = parent ? parent->id() : 0;
  meta.name = name;
  meta.target = target;
  meta.level = level;
  r->on_open(meta, fields);
  r_ = std::move(r);
  id_ = meta.id;
}

Span& Span::operator=(Span&& o) noexcept {
  if (this != &o) {
    // The span being overwritten is closed first, so its receiver still gets its close.
    close();
    r_ = std::move(o.r_);
    // The source is left with id 0, so its destructor or close does nothing.
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Span::record(std::string_view name, FieldValue value) const {
  if (!id_) return;
  r_->on_record(id_, Field{std::string(name), std::move(value)});
}

void Span::close() noexcept {
  if (!id_) return;
  // The id is cleared before the call, so the span counts as closed even if `on_close` throws.
  const std::uint64_t id = std::exchange(id_, 0);
  try {
    r_->on_close(id);
  } catch (...) {
    // A receiver that fails on close must not take the caller down with it.
  }
  r_.reset();
}

}  // namespace corvane::log
