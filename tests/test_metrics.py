"""Metrics collector and metric values: kinds, histogram buckets, repr formatting."""
import threading

import pytest

from corvane import MetricsCollector, MetricValue

EMPTY_BUCKETS = "[(1.0, 0), (5.0, 0), (10.0, 0), (25.0, 0), (50.0, 0), (100.0, 0), (250.0, 0), (500.0, 0), (1000.0, 0)]"


def test_counter_adds_and_lookups_by_kind():
    m = MetricsCollector()
    m.increment("req", 1)
    m.increment("req", 1)
    m.gauge("temp", 2.5)
    m.record_histogram("lat", 3.0)
    assert m.get_counter("req") == 2
    assert m.get_gauge("temp") == 2.5
    table = {
        ("req", "gauge"): None,
        ("temp", "counter"): None,
        ("lat", "counter"): None,
        ("lat", "gauge"): None,
        ("missing", "counter"): None,
        ("missing", "gauge"): None,
    }
    for (name, kind), want in table.items():
        got = m.get_counter(name) if kind == "counter" else m.get_gauge(name)
        assert got is want, (name, kind)


@pytest.mark.parametrize(
    "setup, counter, gauge",
    [
        # gauge turns any kind into a gauge ...
        (lambda m: (m.increment("x", 5), m.gauge("x", 1.0)), None, 1.0),
        (lambda m: (m.record_histogram("x", 5), m.gauge("x", 2)), None, 2.0),
        # ... and updates of the wrong kind change nothing.
        (lambda m: (m.gauge("x", 1.5), m.increment("x", 3)), None, 1.5),
        (lambda m: (m.increment("x", 4), m.record_histogram("x", 9.0)), 4, None),
        (lambda m: (m.record_histogram("x", 1.0), m.increment("x", 1)), None, None),
    ],
)
def test_kind_changes(setup, counter, gauge):
    m = MetricsCollector()
    setup(m)
    assert m.get_counter("x") == counter
    assert m.get_gauge("x") == gauge


def test_counter_wraps_modulo_2_64():
    m = MetricsCollector()
    m.increment("c", 2**64 - 1)
    m.increment("c", 2)
    assert m.get_counter("c") == 1


@pytest.mark.parametrize("bad", [-1, 2**64])
def test_increment_out_of_range_raises_overflow_and_changes_nothing(bad):
    m = MetricsCollector()
    m.increment("c", 7)
    with pytest.raises(OverflowError, match="argument 'value'"):
        m.increment("c", bad)
    with pytest.raises(OverflowError):
        m.increment("new", bad)
    assert m.get_counter("c") == 7
    assert m.get_counter("new") is None


@pytest.mark.parametrize(
    "call, arg",
    [
        (lambda m: m.increment("c", 1.5), "value"),
        (lambda m: m.increment(3, 1), "name"),
        (lambda m: m.gauge("g", "x"), "value"),
        (lambda m: m.record_histogram("h", None), "value"),
        (lambda m: m.get_counter(None), "name"),
    ],
)
def test_wrong_types_name_the_argument(call, arg):
    with pytest.raises(TypeError, match=f"argument '{arg}'"):
        call(MetricsCollector())


def test_collector_repr_and_threads():
    m = MetricsCollector()
    assert repr(m) == "MetricsCollector()"

    def work():
        for _ in range(10000):
            m.increment("hits", 1)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert m.get_counter("hits") == 80000
    assert repr(m) == "MetricsCollector()"


@pytest.mark.parametrize(
    "value, text",
    [
        (MetricValue.counter(5), "MetricValue(Counter(5))"),
        (MetricValue.counter(2**64 - 1), "MetricValue(Counter(18446744073709551615))"),
        (MetricValue.gauge(2.5), "MetricValue(Gauge(2.5))"),
        (MetricValue.gauge(2), "MetricValue(Gauge(2.0))"),
        (MetricValue.gauge(-0.1), "MetricValue(Gauge(-0.1))"),
        (MetricValue.gauge(1e16), "MetricValue(Gauge(1e16))"),
        (MetricValue.gauge(1.5e-5), "MetricValue(Gauge(1.5e-5))"),
        (MetricValue.gauge(123456789.125), "MetricValue(Gauge(123456789.125))"),
        (MetricValue.gauge(float("nan")), "MetricValue(Gauge(NaN))"),
        (MetricValue.gauge(float("-inf")), "MetricValue(Gauge(-inf))"),
        (
            MetricValue.histogram([]),
            "MetricValue(Histogram(HistogramData { count: 0, sum: 0.0, min: 1.7976931348623157e308, "
            f"max: -1.7976931348623157e308, buckets: {EMPTY_BUCKETS} }}))",
        ),
        (
            MetricValue.histogram([1, 2, 3]),
            "MetricValue(Histogram(HistogramData { count: 3, sum: 6.0, min: 1.0, max: 3.0, buckets: "
            "[(1.0, 1), (5.0, 3), (10.0, 3), (25.0, 3), (50.0, 3), (100.0, 3), (250.0, 3), (500.0, 3), (1000.0, 3)] }))",
        ),
    ],
)
def test_metric_value_reprs(value, text):
    assert repr(value) == text


@pytest.mark.parametrize(
    "values, buckets",
    [
        ([5], [0, 1, 1, 1, 1, 1, 1, 1, 1]),  # bounds are inclusive
        ([7], [0, 0, 1, 1, 1, 1, 1, 1, 1]),  # cumulative from the first bound it fits
        ([0.5, 1000], [1, 1, 1, 1, 1, 1, 1, 1, 2]),
        ([2000], [0] * 9),  # no overflow bucket
        ([float("nan")], [0] * 9),
    ],
)
def test_histogram_buckets(values, buckets):
    text = repr(MetricValue.histogram(values))
    counts = [int(c) for c in __import__("re").findall(r"\(\d+\.0, (\d+)\)", text)]
    assert counts == buckets
    assert f"count: {len(values)}" in text


def test_histogram_of_2000_counts_sum_min_max():
    assert repr(MetricValue.histogram([2000])).startswith(
        "MetricValue(Histogram(HistogramData { count: 1, sum: 2000.0, min: 2000.0, max: 2000.0,"
    )


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: MetricValue.histogram("123"), TypeError, "argument 'values': a str cannot be extracted to a list"),
        (lambda: MetricValue.histogram([1, "x"]), TypeError, "argument 'values'"),
        (lambda: MetricValue.histogram(5), TypeError, "argument 'values'"),
        (lambda: MetricValue.counter(-1), OverflowError, "argument 'value'"),
        (lambda: MetricValue.gauge("1"), TypeError, "argument 'value'"),
    ],
)
def test_metric_value_argument_errors(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_histogram_accepts_any_sequence():
    assert "count: 2" in repr(MetricValue.histogram((1.0, 2)))
