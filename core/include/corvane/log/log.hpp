// The library's own structured-logging facility: events and spans with a target, a
// level and named attributes, handed to one process-wide receiver.
//
// The library installs no receiver. Without one, every span is inert: opening it is
// one atomic load, recording on it is a branch, and no attribute value is built as
// long as callers guard costly values with `active()`. An application (or a test)
// that wants the records installs a Receiver; it then sees every span opened after
// the installation, with the attributes given at creation, the ones recorded later,
// and the close.
//
// Spans name their parent explicitly rather than through a thread-local "current
// span": the library's spans live inside coroutines that hop between runtime threads,
// where an implicit per-thread stack would attach children to the wrong parent.
//
// Thread-safety: set_receiver and every Span operation may be called from any thread.
// A Span object itself is used by one task at a time. A receiver must accept calls
// from several threads at once, and must not call back into set_receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level l) noexcept;

using FieldValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

struct Field {
  std::string name;
  FieldValue value;
};

struct SpanMeta {
  std::uint64_t id = 0;         // unique in the process, never 0
  std::uint64_t parent_id = 0;  // 0: no parent
  std::string_view name;
  std::string_view target;
  Level level = Level::Info;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Asked once per span before anything is built; false leaves the span inert.
  virtual bool enabled(std::string_view target, Level level) const = 0;
  virtual void on_open(const SpanMeta& meta, const std::vector<Field>& fields) = 0;
  virtual void on_record(std::uint64_t span_id, const Field& field) = 0;
  virtual void on_close(std::uint64_t span_id) = 0;
  // A single record outside (or inside, when span_id != 0) a span.
  virtual void on_event(std::uint64_t span_id, std::string_view target, Level level, std::string_view message) = 0;
};

// Installs `r` (nullptr removes the receiver). Spans open under the previous receiver
// report their remaining records and close to it.
void set_receiver(std::shared_ptr<Receiver> r);

namespace detail {
extern std::atomic<bool> g_any;  // a receiver is installed
std::shared_ptr<Receiver> current();
}  // namespace detail

// True when a receiver is installed: the cheap test before building anything.
inline bool any_receiver() noexcept { return detail::g_any.load(std::memory_order_relaxed); }

// Logs one message (no-op without a receiver).
void event(std::string_view target, Level level, std::string_view message, std::uint64_t span_id = 0);

class Span {
 public:
  Span() = default;
  // Opens a span unless no receiver is installed or the receiver declines it. The
  // fields are evaluated by the caller; use open() with a builder to skip that cost.
  Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields,
       const Span* parent = nullptr);

  // Opens a span; `fields()` (returning std::vector<Field>) runs only when the span
  // is live.
  template <class F>
  static Span open(std::string_view target, Level level, std::string_view name, F&& fields,
                   const Span* parent = nullptr) {
    if (!any_receiver()) return Span();
    return Span(target, level, name, std::forward<F>(fields)(), parent);
  }

  Span(Span&& o) noexcept : r_(std::move(o.r_)), id_(std::exchange(o.id_, 0)) {}
  Span& operator=(Span&& o) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() { close(); }

  bool active() const noexcept { return id_ != 0; }
  std::uint64_t id() const noexcept { return id_; }

  void record(std::string_view name, FieldValue value) const;
  // Closes early; further records are ignored.
  void close() noexcept;

 private:
  std::shared_ptr<Receiver> r_;
  std::uint64_t id_ = 0;
};

}  // namespace corvane::log
