"""The asyncio bridge, blocking waits and the borrow rule across threads, driven
through the test probes (support.probes) where no public method shows the case."""
import _thread
import asyncio
import math
import threading
import time

import pytest

import corvane
from support import probes


async def test_operation_aborted_reaches_the_future():
    # An operation that fails with "operation aborted" (a timeout, a disconnect)
    # while its Future is still pending must reject the Future, not leave it hanging.
    with pytest.raises(RuntimeError, match="(?i)abort|cancel"):
        await asyncio.wait_for(probes.aborted(), 10)


async def test_cancelling_the_future_cancels_the_operation():
    fut = probes.sleep(30)
    await asyncio.sleep(0.01)
    fut.cancel()
    with pytest.raises(asyncio.CancelledError):
        await fut
    # The loop keeps working for new awaitables afterwards.
    assert await asyncio.wait_for(probes.sleep(0.001), 10) is None


async def test_many_awaitables_resolve_in_their_contexts():
    import contextvars

    var = contextvars.ContextVar("v", default=None)

    async def one(i):
        var.set(i)
        await probes.sleep(0.001)
        return var.get()

    assert await asyncio.gather(*[one(i) for i in range(50)]) == list(range(50))


def test_blocking_call_on_a_runtime_worker_raises():
    text = probes.block_on_worker()
    assert "runtime worker thread" in text


def test_blocking_call_on_the_main_thread_is_interrupted_by_ctrl_c():
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    t0 = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        probes.block(30)
    assert time.monotonic() - t0 < 10
    timer.join()


def test_blocking_calls_on_other_threads_run_together():
    threads = [threading.Thread(target=probes.block, args=(0.3,)) for _ in range(4)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert time.monotonic() - t0 < 1.2  # parallel waits, not one after the other


@pytest.mark.parametrize("call", [probes.borrow_read, probes.borrow_write])
def test_other_threads_wait_for_a_borrow_held_by_a_blocking_call(call):
    # A blocking call holds its object with the lock released; a call on another
    # thread waits until it is free instead of failing with "Already borrowed".
    holder = threading.Thread(target=probes.borrow_hold, args=(0.3,))
    holder.start()
    time.sleep(0.05)
    errors = []

    def other():
        try:
            call()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    others = [threading.Thread(target=other) for _ in range(3)]
    for t in others:
        t.start()
    call()  # the main thread waits too
    for t in [holder, *others]:
        t.join()
    assert errors == []


@pytest.mark.parametrize(
    "outer, inner, message",
    [
        (probes.borrow_write, probes.borrow_read, "Already mutably borrowed"),
        (probes.borrow_write, probes.borrow_write, "Already borrowed"),
        (probes.borrow_read, probes.borrow_write, "Already borrowed"),
    ],
)
def test_reentry_on_the_same_thread_fails_at_once(outer, inner, message):
    with pytest.raises(RuntimeError, match=message):
        outer(inner)
    # Shared borrows nest on one thread.
    probes.borrow_read(probes.borrow_read)


def test_reentry_fails_while_another_thread_also_holds_the_object():
    # This thread holds a shared borrow and another thread holds one too; wanting it
    # exclusively from here can never succeed, so it fails instead of waiting.
    release = threading.Event()
    started = threading.Event()

    def reader():
        probes.borrow_read(lambda: (started.set(), release.wait(5)))

    t = threading.Thread(target=reader)
    t.start()
    started.wait(5)
    try:
        with pytest.raises(RuntimeError, match="Already borrowed"):
            probes.borrow_read(probes.borrow_write)
    finally:
        release.set()
        t.join()


@pytest.mark.parametrize(
    "value, expected",
    [
        (0.7, 0.699999988079071),
        (3.5e38, math.inf),
        (-3.5e38, -math.inf),
        (3.4028235e38, 3.4028234663852886e38),  # rounds down to the largest float
        (1e308, math.inf),
        (-1e308, -math.inf),
        (math.inf, math.inf),
    ],
)
def test_f32_narrowing(value, expected):
    assert probes.f32(value) == expected


def test_f32_nan():
    assert math.isnan(probes.f32(math.nan))


def test_metadata_errors_name_the_argument():
    with pytest.raises(TypeError, match="^argument 'metadata': "):
        probes.metadata({1: "x"})
    with pytest.raises(TypeError, match="^argument 'metadata': "):
        probes.metadata([("a", 1)])
    nested = []
    for _ in range(200_000):
        nested = [nested]
    with pytest.raises(RecursionError, match="^argument 'metadata': "):
        probes.metadata({"a": nested})
    assert probes.metadata({"a": [1, 2.5, None]}) == {"a": [1, 2.5, None]}


def test_metadata_keeps_interrupts_as_they_are():
    class Boom:
        def __str__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        probes.metadata({"a": Boom()})


async def test_store_awaitables_after_many_loops():
    # The per-loop state is created and dropped with each loop.
    store = corvane.SessionStore()
    await store.create("x")
    assert await store.count() == 1


def test_conversion_state_is_released_when_the_loop_is_gone():
    # The conversion of each awaitable holds a Python object; results that arrive
    # after their loop closed are dropped on a runtime thread, which must hand the
    # object to a thread holding the lock rather than leak it or touch it unlocked.
    import gc
    import weakref

    class Payload:
        pass

    obj = Payload()
    ref = weakref.ref(obj)
    loop = asyncio.new_event_loop()

    async def start():
        return [probes.sleep_holding(obj, 0.05) for _ in range(20)]

    futs = loop.run_until_complete(start())
    loop.close()
    del obj, futs
    deadline = time.monotonic() + 10
    while ref() is not None and time.monotonic() < deadline:
        time.sleep(0.01)  # pending calls run between these
        gc.collect()
    assert ref() is None
