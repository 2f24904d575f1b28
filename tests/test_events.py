"""Events and the event bus: builders, data forms, reprs, capacity limits, receivers."""
import asyncio
import gc
import threading
import time

import pytest

from corvane import Event, EventBus, EventType

EventReceiver = EventBus.Receiver
from support.races import failures, run_many

TYPES = [
    ("agent_start", "AgentStart"),
    ("agent_end", "AgentEnd"),
    ("agent_step", "AgentStep"),
    ("agent_error", "AgentError"),
    ("tool_call", "ToolCall"),
    ("tool_result", "ToolResult"),
    ("tool_error", "ToolError"),
    ("llm_request", "LlmRequest"),
    ("llm_response", "LlmResponse"),
    ("llm_error", "LlmError"),
    ("custom", "Custom"),
]


@pytest.mark.parametrize("text, name", TYPES)
def test_event_type_text_and_debug_name(text, name):
    t = getattr(EventType, text)()
    assert str(t) == text and repr(t) == name


def test_event_types_compare_by_identity_only():
    assert EventType.custom() != EventType.custom()
    assert str(EventType.custom()) == str(EventType.custom())
    for missing in ("llm_stream", "knowledge_search", "knowledge_upload", "knowledge_delete"):
        assert not hasattr(EventType, missing)


def test_plain_event_fields_and_repr():
    before = time.time_ns() // 10**6
    e = Event(EventType.custom())
    after = time.time_ns() // 10**6
    assert e.data is None and e.correlation_id is None
    assert before <= e.timestamp <= after
    assert str(e.event_type) == "custom"
    assert repr(e) == f"Event(type=custom, timestamp={e.timestamp})"


@pytest.mark.parametrize(
    "make, type_text, data",
    [
        (lambda: Event(EventType.llm_request(), {"model": "m"}), "llm_request", {"model": "m"}),
        (lambda: Event(EventType.agent_step(), None), "agent_step", None),
        (lambda: Event(EventType.agent_step(), [1, (2, 3)]), "agent_step", [1, "(2, 3)"]),
        (lambda: Event.custom("deploy", {"v": 1}), "custom", {"v": 1}),
        (lambda: Event.custom("deploy", None), "custom", None),
        (lambda: Event.agent_start("a1"), "agent_start", {"agent_id": "a1"}),
        (lambda: Event.agent_end("a1", {"ok": True}), "agent_end", {"agent_id": "a1", "result": {"ok": True}}),
        (lambda: Event.tool_call("calc", '{"x": 1}'), "tool_call", {"arguments": '{"x": 1}', "tool": "calc"}),
        (lambda: Event.tool_result("calc", 42), "tool_result", {"result": 42, "tool": "calc"}),
        (lambda: Event.tool_error("calc", "boom"), "tool_error", {"error": "boom", "tool": "calc"}),
    ],
)
def test_builders(make, type_text, data):
    e = make()
    assert str(e.event_type) == type_text
    assert e.data == data
    assert repr(e) == f"Event(type={type_text}, timestamp={e.timestamp})"


def test_builder_data_keys_are_sorted():
    assert list(Event.tool_error("calc", "boom").data) == ["error", "tool"]


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: Event("custom"), TypeError, "argument 'event_type'"),
        (lambda: Event(EventType.custom(), {1: "a"}), TypeError, None),
        (lambda: Event.custom(1, {}), TypeError, "argument 'name'"),
        (lambda: Event.tool_call("calc", {"x": 1}), TypeError, "argument 'arguments'"),
        (lambda: Event.tool_error("calc", None), TypeError, "argument 'error_msg'"),
        (lambda: EventBus().publish("event"), TypeError, "argument 'event'"),
        (lambda: EventBus.with_capacity(-1), OverflowError, "argument 'capacity'"),
        (lambda: EventBus.with_capacity(2**64), OverflowError, "argument 'capacity'"),
        (lambda: EventBus.with_capacity(0), ValueError, "capacity must be at least 1"),
        (lambda: EventBus.with_capacity(2**63), ValueError, "capacity must be at most 9223372036854775807"),
        (lambda: EventBus().subscribe("custom"), TypeError, "argument 'event_type'"),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


@pytest.mark.parametrize("capacity", [1, 2**63 - 1])
def test_capacity_limits_that_work(capacity):
    # The buffer grows with use, so even the largest accepted capacity costs nothing.
    bus = EventBus.with_capacity(capacity)
    r = bus.subscribe()
    bus.publish(Event.agent_start("a"))
    assert r.try_recv().data == {"agent_id": "a"}
    assert r.try_recv() is None


def test_bus_without_receivers_drops_events():
    bus = EventBus()
    assert bus.subscriber_count() == 0
    assert bus.publish(Event(EventType.custom())) is None
    assert repr(bus) == "EventBus(capacity=256, subscribers=0)"
    r = bus.subscribe()  # a receiver attached later never sees earlier events
    assert r.try_recv() is None
    assert bus.subscriber_count() == 1
    del r
    gc.collect()
    assert bus.subscriber_count() == 0


def test_publish_batch_conversion_errors_publish_nothing():
    bus = EventBus()
    r = bus.subscribe()
    e = Event(EventType.custom(), 1)
    with pytest.raises(TypeError, match="argument 'events': a str cannot be extracted to a list"):
        bus.publish_batch("abc")
    with pytest.raises(TypeError, match="argument 'events'"):
        bus.publish_batch([e, 5])
    with pytest.raises(TypeError, match="argument 'events'"):
        bus.publish_batch(7)
    bus.publish_batch([])
    assert r.try_recv() is None
    bus.publish_batch((e, Event(EventType.custom(), 2)))
    assert [r.try_recv().data, r.try_recv().data, r.try_recv()] == [1, 2, None]


def test_events_are_copied_into_the_bus():
    bus = EventBus()
    a, b = bus.subscribe(), bus.subscribe()
    e = Event(EventType.custom(), {"k": [1]})
    bus.publish(e)
    got_a, got_b = a.try_recv(), b.try_recv()
    assert got_a.data == got_b.data == e.data and got_a.timestamp == e.timestamp
    assert got_a is not e


def test_per_type_receiver_sees_only_its_type():
    bus = EventBus()
    tools = bus.subscribe(EventType.tool_call())
    everything = bus.subscribe()
    assert bus.subscriber_count() == 1  # per-type receivers are not bus-wide ones
    bus.publish_batch([Event.agent_start("a"), Event.tool_call("calc", "{}"), Event.tool_error("calc", "x")])
    assert [str(tools.try_recv().event_type), tools.try_recv()] == ["tool_call", None]
    assert [str(everything.try_recv().event_type) for _ in range(3)] == ["agent_start", "tool_call", "tool_error"]


def test_slow_receiver_skips_the_oldest_and_counts_them():
    bus = EventBus.with_capacity(3)
    r = bus.subscribe()
    for i in range(5):
        bus.publish(Event(EventType.custom(), i))
    assert repr(r) == "EventBus.Receiver(pending=3, missed=0)"
    assert [r.try_recv().data for _ in range(3)] == [2, 3, 4]
    assert r.missed == 2
    assert repr(r) == "EventBus.Receiver(pending=0, missed=2)"


def test_receiver_reports_closed_after_draining():
    bus = EventBus()
    r = bus.subscribe()
    bus.publish(Event(EventType.custom(), "last"))
    del bus
    gc.collect()
    assert r.try_recv().data == "last"
    with pytest.raises(RuntimeError, match="Event bus closed"):
        r.try_recv()


def test_receiver_has_no_public_constructor():
    with pytest.raises(TypeError):
        EventReceiver()


async def test_recv_waits_for_events_from_other_threads():
    bus = EventBus()
    r = bus.subscribe()
    first = r.recv()

    def publish():
        for i in range(100):
            bus.publish(Event(EventType.llm_request(), {"n": i}))

    t = threading.Thread(target=publish)
    t.start()
    got = [(await first).data["n"]]
    for _ in range(99):
        got.append((await r.recv()).data["n"])
    t.join()
    assert got == list(range(100))


async def test_awaiting_receivers_with_many_publishing_threads():
    bus = EventBus.with_capacity(10000)
    everything = bus.subscribe()
    tools = bus.subscribe(EventType.tool_call())

    def publish(k):
        for i in range(500):
            bus.publish(Event.tool_call(f"t{k}", str(i)))

    threads = [threading.Thread(target=publish, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    got = [await asyncio.wait_for(everything.recv(), 10) for _ in range(2000)]
    typed = [await asyncio.wait_for(tools.recv(), 10) for _ in range(2000)]
    for t in threads:
        t.join()
    for seen in (got, typed):
        for k in range(4):
            assert [int(e.data["arguments"]) for e in seen if e.data["tool"] == f"t{k}"] == list(range(500))
    assert everything.try_recv() is None and tools.try_recv() is None


async def test_recv_resolves_with_closed_error_when_bus_goes():
    bus = EventBus()
    r = bus.subscribe()
    pending = r.recv()
    await asyncio.sleep(0.01)
    del bus
    gc.collect()
    with pytest.raises(RuntimeError, match="Event bus closed"):
        await asyncio.wait_for(pending, 5)


async def test_async_for_ends_when_the_bus_goes():
    bus = EventBus()
    rx = bus.subscribe()
    bus.publish_batch([Event(EventType.custom(), i) for i in range(3)])
    del bus
    gc.collect()
    assert [e.data async for e in rx] == [0, 1, 2]


async def test_cancelled_recv_does_not_lose_an_event():
    bus = EventBus()
    r = bus.subscribe()
    for _ in range(50):
        fut = r.recv()
        await asyncio.sleep(0)
        fut.cancel()
        # Published before the cancellation reaches the runtime: the abandoned receive
        # may take the event, and must give it back.
        bus.publish(Event(EventType.custom(), "x"))
        with pytest.raises(asyncio.CancelledError):
            await fut
        got = await asyncio.wait_for(r.recv(), 5)
        assert got.data == "x"
    assert r.try_recv() is None


def test_recv_outside_event_loop_raises():
    with pytest.raises(RuntimeError):
        EventBus().subscribe().recv()


def test_many_threads_publishing_to_one_bus():
    bus = EventBus.with_capacity(100000)
    r = bus.subscribe()
    per_type = bus.subscribe(EventType.tool_call())

    def publish(k):
        for i in range(2000):
            bus.publish(Event.tool_call(f"t{k}", str(i)) if i % 2 else Event(EventType.custom(), [k, i]))

    threads = [threading.Thread(target=publish, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seen = []
    while (e := r.try_recv()) is not None:
        seen.append(e)
    assert len(seen) == 16000 and r.missed == 0
    # Each thread's events arrive in its own publish order.
    for k in range(8):
        mine = [int(e.data["arguments"]) for e in seen if str(e.event_type) == "tool_call" and e.data["tool"] == f"t{k}"]
        assert mine == list(range(1, 2000, 2))
    tools = 0
    while per_type.try_recv() is not None:
        tools += 1
    assert tools == 8000


def test_loop_dropped_without_close_with_pending_receive():
    results = run_many(
        """
        import asyncio, gc, corvane
        bus = corvane.EventBus()
        rx = bus.subscribe()
        loop = asyncio.new_event_loop()
        async def start():
            return rx.recv()
        fut = loop.run_until_complete(start())
        del fut, loop
        gc.collect()
        # The bus keeps working for the next loop after the abandoned one.
        bus.publish(corvane.Event(corvane.EventType.custom(), 1))
        bus.publish(corvane.Event(corvane.EventType.custom(), 2))
        async def main():
            got = await asyncio.wait_for(rx.recv(), 5)
            assert got.data in (1, 2), got.data
        asyncio.run(main())
        print("ok")
        """
    )
    assert failures(results) == []
    assert all(r.stdout.strip() == "ok" for r in results)


def test_interpreter_exits_with_receives_pending_and_publishers_running():
    results = run_many(
        """
        import asyncio, threading, corvane
        bus = corvane.EventBus.with_capacity(8)
        def spam():
            e = corvane.Event(corvane.EventType.custom(), 1)
            while True:
                bus.publish(e)
        for _ in range(3):
            threading.Thread(target=spam, daemon=True).start()
        async def main():
            rxs = [bus.subscribe() for _ in range(4)]
            pending = [rx.recv() for rx in rxs for _ in range(3)]
            await asyncio.sleep(0.01)
            idle = corvane.EventBus().subscribe().recv()  # never resolves
            return pending, idle
        loop = asyncio.new_event_loop()
        keep = loop.run_until_complete(main())
        print("ok")
        """,
    )
    assert failures(results) == []


def test_receiver_dropped_while_its_receive_is_pending(python_subprocess):
    # The pending receive keeps the subscription alive; delivering its event then
    # releases the last reference to it (in a subprocess: a fault here would hang).
    r = python_subprocess(
        """
        import asyncio, gc, corvane
        async def main():
            bus = corvane.EventBus()
            rx = bus.subscribe()
            fut = rx.recv()
            del rx
            gc.collect()
            assert bus.subscriber_count() == 1
            bus.publish(corvane.Event(corvane.EventType.custom(), "kept"))
            got = await asyncio.wait_for(fut, 10)
            assert got.data == "kept"
            await asyncio.sleep(0.05)
            assert bus.subscriber_count() == 0
        asyncio.run(main())
        print("ok")
        """,
        timeout=60,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_forked_child_receives_on_an_inherited_bus(python_subprocess):
    r = python_subprocess(
        """
        import asyncio, os, corvane
        bus = corvane.EventBus()
        rx = bus.subscribe()
        async def one():
            fut = rx.recv()
            bus.publish(corvane.Event(corvane.EventType.custom(), os.getpid()))
            return (await asyncio.wait_for(fut, 10)).data
        assert asyncio.run(one()) == os.getpid()  # the shared runtime is running now
        pid = os.fork()
        if pid == 0:
            ok = asyncio.run(one()) == os.getpid()
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, status
        assert asyncio.run(one()) == os.getpid()
        print("ok")
        """,
        timeout=60,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
