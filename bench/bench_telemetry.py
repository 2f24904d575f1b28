"""Metrics updates and span recording against prometheus_client and opentelemetry-sdk.

Each timed call does a batch of N operations, so the figures are per batch:
- counter increments: corvane MetricsCollector.increment(name, 1) (it looks the
  name up every call) against a prometheus Counter bound once (its fastest use), a
  prometheus Counter looked up by label every call (the same work as ours), and an
  OpenTelemetry SDK counter add(1);
- histogram observations: record_histogram against prometheus Histogram.observe and
  an OpenTelemetry histogram record();
- spans: Tracer.start_span + Span.end + Tracer.record_span (a copy kept in memory)
  against an OpenTelemetry SDK tracer whose spans go to an in-memory exporter through
  a simple (synchronous) span processor: start_span + end. Both sides clear their
  store after each batch.
Target: at least 2x every peer.
"""
from __future__ import annotations

import prometheus_client as prom
from opentelemetry.sdk.metrics import MeterProvider
from opentelemetry.sdk.metrics.export import InMemoryMetricReader
from opentelemetry.sdk.trace import TracerProvider
from opentelemetry.sdk.trace.export import SimpleSpanProcessor
from opentelemetry.sdk.trace.export.in_memory_span_exporter import InMemorySpanExporter

import corvane
from common import Result, best_time

N = 10_000
SPANS = 2_000


def counters() -> Result:
    ours = corvane.MetricsCollector()
    registry = prom.CollectorRegistry()
    bound = prom.Counter("requests_bound", "requests", registry=registry)
    labelled = prom.Counter("requests_labelled", "requests", ["name"], registry=registry)
    meter = MeterProvider(metric_readers=[InMemoryMetricReader()]).get_meter("bench")
    otel = meter.create_counter("requests")

    def run_ours():
        inc = ours.increment
        for _ in range(N):
            inc("requests", 1)

    def run_bound():
        inc = bound.inc
        for _ in range(N):
            inc(1)

    def run_labelled():
        for _ in range(N):
            labelled.labels("requests").inc(1)

    def run_otel():
        add = otel.add
        for _ in range(N):
            add(1)

    mine = best_time(run_ours)
    assert ours.get_counter("requests") == N * (1 + 7 * 3)
    peers = {
        "prometheus_client (bound)": best_time(run_bound),
        "prometheus_client (labels)": best_time(run_labelled),
        "opentelemetry-sdk": best_time(run_otel),
    }
    return Result(f"metrics_increment_x{N}", mine, peers, target=">= 2x every peer")


def histograms() -> Result:
    ours = corvane.MetricsCollector()
    registry = prom.CollectorRegistry()
    hist = prom.Histogram("latency", "latency", buckets=(1, 5, 10, 25, 50, 100, 250, 500, 1000), registry=registry)
    meter = MeterProvider(metric_readers=[InMemoryMetricReader()]).get_meter("bench")
    otel = meter.create_histogram("latency")
    values = [float(i % 1200) for i in range(N)]

    def run_ours():
        rec = ours.record_histogram
        for v in values:
            rec("latency", v)

    def run_prom():
        obs = hist.observe
        for v in values:
            obs(v)

    def run_otel():
        rec = otel.record
        for v in values:
            rec(v)

    mine = best_time(run_ours)
    peers = {"prometheus_client": best_time(run_prom), "opentelemetry-sdk": best_time(run_otel)}
    return Result(f"metrics_histogram_x{N}", mine, peers, target=">= 2x every peer")


def spans() -> Result:
    tracer = corvane.Tracer("bench")
    exporter = InMemorySpanExporter()
    provider = TracerProvider()
    provider.add_span_processor(SimpleSpanProcessor(exporter))
    otel = provider.get_tracer("bench")

    def run_ours():
        start, record = tracer.start_span, tracer.record_span
        for _ in range(SPANS):
            s = start("operation")
            s.end()
            record(s)
        assert tracer.span_count() == SPANS
        tracer.clear_spans()

    def run_otel():
        start = otel.start_span
        for _ in range(SPANS):
            s = start("operation")
            s.end()
        assert len(exporter.get_finished_spans()) == SPANS
        exporter.clear()

    mine = best_time(run_ours)
    peer = best_time(run_otel)
    provider.shutdown()
    return Result(f"tracer_span_start_end_record_x{SPANS}", mine, {"opentelemetry-sdk": peer}, target=">= 2x opentelemetry-sdk")


def run() -> list[Result]:
    return [counters(), histograms(), spans()]


if __name__ == "__main__":
    for r in run():
        print(r.line())
