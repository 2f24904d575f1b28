"""Tracer and spans: id form, recording copies, reprs and argument checks."""
import re
import time

import pytest

import corvane
from corvane import SpanKind, SpanStatus, Tracer

ID = re.compile(r"[0-9a-f]{24}")


def test_new_spans_are_distinct_roots_with_well_formed_ids():
    t = Tracer()
    a, b = t.start_span("a"), t.start_span("b")
    ids = [a.context.trace_id, a.context.span_id, b.context.trace_id, b.context.span_id]
    assert all(ID.fullmatch(i) for i in ids)
    assert len(set(ids)) == 4
    assert a.context.parent_span_id is None and b.context.parent_span_id is None
    # Ids are taken trace first, then span, from one process-wide counter.
    counters = [int(i[16:], 16) for i in ids]
    assert counters == sorted(counters)
    # The first 16 digits are the wall clock in nanoseconds.
    assert abs(int(ids[0][:16], 16) - time.time_ns()) < 60 * 10**9


def test_ids_taken_in_a_burst_never_collide():
    t = Tracer()
    ids = set()
    for _ in range(2000):
        c = t.start_span("x").context
        ids.add(c.trace_id)
        ids.add(c.span_id)
    assert len(ids) == 4000


def test_span_starts_open_and_end_sets_end_time():
    s = Tracer().start_span("load")
    assert s.name == "load"
    assert repr(s.kind) == "SpanKind(Internal)"
    assert repr(s.status) == "SpanStatus(Unset)"
    assert abs(s.start_time_us - time.time_ns() // 1000) < 60 * 10**6
    assert s.end_time_us is None
    s.end()
    first = s.end_time_us
    assert first >= s.start_time_us
    time.sleep(0.002)
    s.end()  # a second end moves the end time
    assert s.end_time_us > first


def test_recorded_span_is_a_copy_taken_at_record_time():
    t = Tracer()
    s = t.start_span("work")
    t.record_span(s)
    s.set_status(SpanStatus.error("late"))
    s.end()
    (stored,) = t.spans()
    assert repr(stored) == "Span(name='work', status=Unset)"
    assert stored.end_time_us is None
    assert stored.context.span_id == s.context.span_id
    # spans() hands out copies too.
    stored.set_status(SpanStatus.ok())
    assert repr(t.spans()[0].status) == "SpanStatus(Unset)"


def test_span_count_clear_and_tracer_repr():
    t = Tracer("svc")
    assert repr(t) == "Tracer(service='svc', spans=0)"
    assert repr(Tracer()) == "Tracer(service='default', spans=0)"
    for i in range(3):
        t.record_span(t.start_span(f"s{i}"))
    assert t.span_count() == 3
    assert [s.name for s in t.spans()] == ["s0", "s1", "s2"]
    assert repr(t) == "Tracer(service='svc', spans=3)"
    t.clear_spans()
    assert t.span_count() == 0 and t.spans() == []


@pytest.mark.parametrize(
    "obj, text",
    [
        (SpanKind.internal(), "SpanKind(Internal)"),
        (SpanKind.server(), "SpanKind(Server)"),
        (SpanKind.client(), "SpanKind(Client)"),
        (SpanKind.producer(), "SpanKind(Producer)"),
        (SpanKind.consumer(), "SpanKind(Consumer)"),
        (SpanStatus.ok(), "SpanStatus(Ok)"),
        (SpanStatus.unset(), "SpanStatus(Unset)"),
        (SpanStatus.error("timeout"), 'SpanStatus(Error("timeout"))'),
        (SpanStatus.error('say "hi"\\\n'), 'SpanStatus(Error("say \\"hi\\"\\\\\\n"))'),
    ],
)
def test_kind_and_status_reprs(obj, text):
    assert repr(obj) == text


def test_span_and_context_reprs():
    s = Tracer().start_span("load")
    s.set_status(SpanStatus.error("boom"))
    assert repr(s) == "Span(name='load', status=Error(\"boom\"))"
    c = s.context
    assert repr(c) == f"SpanContext(trace_id='{c.trace_id}', span_id='{c.span_id}')"


@pytest.mark.parametrize("value", ["text", 1, True, -5, 2**64 - 1, 2**70, 1.5, float("nan"), [1, 2], {"a": 1}, None, object()])
def test_set_attribute_accepts_any_value(value):
    s = Tracer().start_span("a")
    s.set_attribute("k", value)
    s.set_attribute("k", value)  # replacing is fine too


@pytest.mark.parametrize(
    "call, arg",
    [
        (lambda t, s: s.set_status("ok"), "status"),
        (lambda t, s: t.record_span("span"), "span"),
        (lambda t, s: t.start_span(5), "name"),
        (lambda t, s: s.set_attribute(1, "v"), "key"),
        (lambda t, s: Tracer(service_name=3), "service_name"),
    ],
)
def test_wrong_argument_types_name_the_argument(call, arg):
    t = Tracer()
    s = t.start_span("x")
    with pytest.raises(TypeError, match=f"argument '{arg}'"):
        call(t, s)


@pytest.mark.parametrize("name", ["Span", "SpanContext", "SpanKind", "SpanStatus"])
def test_classes_without_public_constructor(name):
    with pytest.raises(TypeError):
        getattr(corvane, name)()


def test_many_threads_record_into_one_tracer():
    import threading

    t = Tracer()

    def work():
        for _ in range(500):
            s = t.start_span("w")
            s.end()
            t.record_span(s)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    spans = t.spans()
    assert len(spans) == 4000
    assert len({s.context.span_id for s in spans}) == 4000
