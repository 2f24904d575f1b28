/*
 * Keeps named counters, gauges and histograms in one mutex-guarded table, each entry stamped with
 * the wall-clock millisecond of its last update, and renders values as debug text. Writers read
 * the clock before taking the lock and create an entry of their kind on first use. The typed
 * readers return nullopt both for an unknown name and for a name holding another kind.
 */
#include "corvane/observability/metrics.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "corvane/runtime/clock.hpp"

namespace corvane::observability {

// min and max start at opposite extremes so the first observation replaces both; each bucket
// starts at zero with its bound from kBounds.
HistogramData::HistogramData()
    : min(std::numeric_limits<double>::max()), max(-std::numeric_limits<double>::max()) {
  for (std::size_t i = 0; i < kBounds.size(); ++i) buckets[i] = {kBounds[i], 0};
}

void HistogramData::observe(double v) {
  ++count;
  sum += v;
  if (std::isnan(min) || v < min) min = v;
  if (std::isnan(max) || v > max) max = v;
  // A NaN compares false with every bound and so lands in no bucket.
  for (auto& [bound, n] : buckets) {
    // Each bucket counts every value at or below its bound, so counts are cumulative: with bounds
    // 1, 5 and 10, observing 3 increments both the 5 and the 10 bucket.
    if (v <= bound) ++n;
  }
}

// Magnitudes from 1e-4 up to 1e16 use fixed notation, with ".0" added when no point is printed, so
// 42 gives "42.0"; all others use the shortest scientific form, rewritten below.
std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  const double a = std::fabs(v);
  if (a >= 1e-4 && a < 1e16) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Exponent form without '+' or zero padding: 1e16, 1.5e-5.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  const auto e = s.find('e');
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = false;
  std::size_t i = 0;
  if (i < exp.size() && (exp[i] == '+' || exp[i] == '-')) {
    neg = exp[i] == '-';
    ++i;
  }
  while (i + 1 < exp.size() && exp[i] == '0') ++i;
  return mant + "e" + (neg ? "-" : "") + exp.substr(i);
}

std::string MetricValue::debug() const {
  // Built by appending: GCC 12 warns (-Wrestrict, falsely) on `"(" + std::string`.
  std::string out;
  if (const auto* c = std::get_if<std::uint64_t>(&v)) {
    out.append("Counter(").append(std::to_string(*c)).append(")");
    return out;
  }
  if (const auto* g = std::get_if<double>(&v)) {
    out.append("Gauge(").append(debug_float(*g)).append(")");
    return out;
  }
  const auto& h = std::get<HistogramData>(v);
  out.append("Histogram(HistogramData { count: ").append(std::to_string(h.count));
  out.append(", sum: ").append(debug_float(h.sum));
  out.append(", min: ").append(debug_float(h.min));
  out.append(", max: ").append(debug_float(h.max));
  out.append(", buckets: [");
  for (std::size_t i = 0; i < h.buckets.size(); ++i) {
    if (i) out.append(", ");
    out.append("(").append(debug_float(h.buckets[i].first)).append(", ").append(std::to_string(h.buckets[i].second)).append(")");
  }
  out.append("] })");
  return out;
}

// The caller must already hold mu_. initial is used only on insertion, and the new entry's time
// stays 0 until the caller stamps it.
MetricsCollector::Entry& MetricsCollector::entry_locked(std::string_view name, MetricValue initial) {
  auto it = table_.find(name);
  if (it == table_.end()) it = table_.emplace(std::string(name), Entry{std::move(initial), 0}).first;
  return it->second;
}

void MetricsCollector::increment(std::string_view name, std::uint64_t amount) {
  const std::uint64_t now = runtime::unix_millis();
  std::lock_guard lk(mu_);
  Entry& e = entry_locked(name, MetricValue::counter(0));
  // An entry already holding another kind ignores the amount but still gets its update time
  // refreshed.
  if (auto* c = std::get_if<std::uint64_t>(&e.value.v)) *c += amount;  // wraps modulo 2^64
  e.updated_ms = now;
}

void MetricsCollector::gauge(std::string_view name, double value) {
  const std::uint64_t now = runtime::unix_millis();
  std::lock_guard lk(mu_);
  Entry& e = entry_locked(name, MetricValue::gauge(value));
  // Assigning the double replaces whatever the entry held, so a gauge write turns a counter or
  // histogram of the same name into a gauge.
  e.value.v = value;
  e.updated_ms = now;
}

void MetricsCollector::record_histogram(std::string_view name, double value) {
  const std::uint64_t now = runtime::unix_millis();
  std::lock_guard lk(mu_);
  auto it = table_.find(name);
  if (it == table_.end()) it = table_.emplace(std::string(name), Entry{MetricValue::histogram(), 0}).first;
  // As with counters, a name holding another kind drops the value but still refreshes its time.
  if (auto* h = std::get_if<HistogramData>(&it->second.value.v)) h->observe(value);
  it->second.updated_ms = now;
}

std::optional<std::uint64_t> MetricsCollector::counter_value(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  if (const auto* c = std::get_if<std::uint64_t>(&it->second.value.v)) return *c;
  return std::nullopt;
}

std::optional<double> MetricsCollector::gauge_value(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  if (const auto* g = std::get_if<double>(&it->second.value.v)) return *g;
  return std::nullopt;
}

std::optional<HistogramData> MetricsCollector::histogram_value(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  if (const auto* h = std::get_if<HistogramData>(&it->second.value.v)) return *h;
  return std::nullopt;
}

std::size_t MetricsCollector::size() const {
  std::lock_guard lk(mu_);
  return table_.size();
}

}  // namespace corvane::observability
