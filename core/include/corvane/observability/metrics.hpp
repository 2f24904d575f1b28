// In-process metrics: named counters, gauges and histograms in one table.
//
// The key of an entry is the metric name exactly as given. An update of the wrong
// kind (increment of a gauge, histogram observation of a counter) leaves the value
// unchanged; gauge() turns any entry into a gauge.
//
// Thread-safety: MetricsCollector may be used from several threads at once; one
// mutex guards the table and every update or read holds it for its whole step.
// MetricValue and HistogramData are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace corvane::observability {

struct HistogramData {
  static constexpr std::array<double, 9> kBounds{1, 5, 10, 25, 50, 100, 250, 500, 1000};

  std::uint64_t count = 0;
  double sum = 0.0;
  double min;
  double max;
  // Cumulative: a value counts in every bucket whose upper bound it does not exceed.
  // There is no overflow bucket.
  std::array<std::pair<double, std::uint64_t>, kBounds.size()> buckets;

  HistogramData();
  void observe(double v);
};

struct MetricValue {
  std::variant<std::uint64_t, double, HistogramData> v;  // counter, gauge, histogram

  static MetricValue counter(std::uint64_t n) { return {n}; }
  static MetricValue gauge(double x) { return {x}; }
  static MetricValue histogram() { return {HistogramData{}}; }

  // "Counter(5)", "Gauge(2.5)", "Histogram(HistogramData { count: .., ... })".
  std::string debug() const;
};

// A float as a debugger shows it: shortest round-trip digits, ".0" on whole numbers,
// exponent form below 1e-4 and from 1e16 on (1.7976931348623157e308), "NaN", "inf".
std::string debug_float(double v);

class MetricsCollector {
 public:
  // Adds `amount` (modulo 2^64) to a counter, creating it at 0 when missing.
  void increment(std::string_view name, std::uint64_t amount);
  void gauge(std::string_view name, double value);
  void record_histogram(std::string_view name, double value);

  std::optional<std::uint64_t> counter_value(std::string_view name) const;
  std::optional<double> gauge_value(std::string_view name) const;
  std::optional<HistogramData> histogram_value(std::string_view name) const;
  std::size_t size() const;

 private:
  struct Entry {
    MetricValue value;
    std::uint64_t updated_ms = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  Entry& entry_locked(std::string_view name, MetricValue initial);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> table_;
};

}  // namespace corvane::observability
