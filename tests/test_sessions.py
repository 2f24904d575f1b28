import asyncio
import contextvars
import gc
import os
import re
import threading
import time
import weakref

import pytest

from conftest import TRUNCATION_CASES, check_truncated
from corvane import Session, SessionMessage, SessionStore


async def settle(condition, rounds=500):
    """Lets the loop run until `condition()` holds (results of cancelled or abandoned
    operations reach the loop from runtime threads a little later)."""
    for _ in range(rounds):
        gc.collect()
        if condition():
            return True
        await asyncio.sleep(0.01)
    return condition()


def history_of(session):
    return [(m.role, m.content, m.agent) for m in session.get_history()]


# Messages ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, role, agent",
    [
        (lambda: SessionMessage.user("hi"), "user", None),
        (lambda: SessionMessage.system("hi"), "system", None),
        (lambda: SessionMessage.assistant("hi"), "assistant", None),
        (lambda: SessionMessage.assistant("hi", None), "assistant", None),
        (lambda: SessionMessage.assistant("hi", agent="planner"), "assistant", "planner"),
    ],
    ids=["user", "system", "assistant", "assistant-none", "assistant-agent"],
)
def test_message_constructors(make, role, agent):
    msg = make()
    assert (msg.role, msg.content, msg.agent) == (role, "hi", agent)
    assert repr(msg) == f"SessionMessage(role='{role}', content='hi')"


@pytest.mark.parametrize("content", TRUNCATION_CASES)
def test_message_repr_truncates_content(content):
    msg = SessionMessage.user(content)
    match = re.fullmatch(r"SessionMessage\(role='user', content='(.*)'\)", repr(msg), re.S)
    assert match, repr(msg)
    check_truncated(content, match.group(1))
    assert msg.content == content


def test_message_repr_sixty_bytes():
    assert repr(SessionMessage.user("m" * 60)) == "SessionMessage(role='user', content='" + "m" * 50 + "...')"


# Sessions ---------------------------------------------------------------------------


def test_new_session():
    s = Session("a")
    assert s.id == "a"
    assert s.get_history() == []
    assert s.is_expired() is False
    assert repr(s) == "Session(id='a', messages=0)"


def test_session_repr_shows_whole_id():
    long_id = "i" * 80
    assert repr(Session(long_id)) == f"Session(id='{long_id}', messages=0)"


def test_history_order_copies_and_clear():
    s = Session("a")
    assert s.add_message(SessionMessage.user("one")) is None
    s.add_message(SessionMessage.assistant("two", "bot"))
    s.add_message(SessionMessage.system("three"))
    assert history_of(s) == [("user", "one", None), ("assistant", "two", "bot"), ("system", "three", None)]
    assert repr(s) == "Session(id='a', messages=3)"
    first, again = s.get_history(), s.get_history()
    assert first[0] is not again[0]

    assert s.clear_history() is None
    assert s.get_history() == [] and repr(s) == "Session(id='a', messages=0)"
    # The list handed out earlier is a copy and survives the clear.
    assert [m.content for m in first] == ["one", "two", "three"]


def test_same_message_added_twice_gives_two_entries():
    s = Session("a")
    msg = SessionMessage.user("again")
    s.add_message(msg)
    s.add_message(msg)
    assert history_of(s) == [("user", "again", None)] * 2


def test_add_message_requires_a_message():
    s = Session("a")
    for bad in ["text", Session("b"), None]:
        with pytest.raises(TypeError, match="^argument 'message': "):
            s.add_message(bad)
    assert s.get_history() == []


# Store: argument and loop errors ----------------------------------------------------


STORE_CALLS = [
    pytest.param(lambda st: st.create("a"), id="create"),
    pytest.param(lambda st: st.get("a"), id="get"),
    pytest.param(lambda st: st.update(Session("a")), id="update"),
    pytest.param(lambda st: st.remove("a"), id="remove"),
    pytest.param(lambda st: st.count(), id="count"),
    pytest.param(lambda st: st.cleanup_expired(), id="cleanup_expired"),
]


@pytest.mark.parametrize("call", STORE_CALLS)
def test_awaitable_without_running_loop_raises_at_the_call(call):
    with pytest.raises(RuntimeError):
        call(SessionStore())


async def test_awaitable_from_a_thread_without_loop_raises():
    # A loop running in another thread does not count.
    store = SessionStore()
    with pytest.raises(RuntimeError):
        await asyncio.to_thread(store.count)


BAD_ARGUMENTS = [
    pytest.param(lambda st: st.create(1), "id", id="create-int"),
    pytest.param(lambda st: st.create(None), "id", id="create-none"),
    pytest.param(lambda st: st.get(b"a"), "id", id="get-bytes"),
    pytest.param(lambda st: st.remove(["a"]), "id", id="remove-list"),
    pytest.param(lambda st: st.update("a"), "session", id="update-str"),
    pytest.param(lambda st: st.update(SessionMessage.user("x")), "session", id="update-message"),
    pytest.param(lambda st: st.update(None), "session", id="update-none"),
]


@pytest.mark.parametrize("call, name", BAD_ARGUMENTS)
async def test_wrong_argument_type_raises_at_the_call(call, name):
    store = SessionStore()
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(store)
    assert await store.count() == 0


@pytest.mark.parametrize("call, name", BAD_ARGUMENTS)
def test_argument_conversion_precedes_the_loop_check(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(SessionStore())


@pytest.mark.parametrize(
    "secs, exc",
    [(2**63, OverflowError), (-(2**63) - 1, OverflowError), (1.5, TypeError), ("10", TypeError), (None, TypeError)],
)
def test_ttl_argument_conversion(secs, exc):
    with pytest.raises(exc, match="argument 'secs'"):
        SessionStore().with_default_ttl_secs(secs)


# Store: behaviour -------------------------------------------------------------------


def test_store_repr():
    assert repr(SessionStore()) == "SessionStore()"
    assert repr(SessionStore().with_default_ttl_secs(5)) == "SessionStore()"


async def test_operations_return_futures_on_the_running_loop():
    store = SessionStore()
    fut = store.count()
    assert isinstance(fut, asyncio.Future)
    assert fut.get_loop() is asyncio.get_running_loop()
    assert await fut == 0


async def test_create_get_count():
    store = SessionStore()
    created = await store.create("a")
    assert isinstance(created, Session)
    assert repr(created) == "Session(id='a', messages=0)"
    assert created.is_expired() is False
    got = await store.get("a")
    assert got.id == "a" and got is not created
    assert await store.get("missing") is None
    assert await store.count() == 1


async def test_create_replaces_existing_session_with_a_fresh_one():
    store = SessionStore()
    s = await store.create("a")
    s.add_message(SessionMessage.user("old"))
    await store.update(s)
    assert len((await store.get("a")).get_history()) == 1

    again = await store.create("a")
    assert again.get_history() == []
    assert (await store.get("a")).get_history() == []
    assert await store.count() == 1


async def test_update_adds_unknown_and_replaces_known():
    store = SessionStore()
    s = Session("new")
    s.add_message(SessionMessage.user("x"))
    assert await store.update(s) is None
    assert await store.count() == 1
    assert history_of(await store.get("new")) == [("user", "x", None)]

    s.add_message(SessionMessage.assistant("y", "bot"))
    await store.update(s)
    assert await store.count() == 1
    assert history_of(await store.get("new")) == [("user", "x", None), ("assistant", "y", "bot")]


async def test_remove():
    store = SessionStore()
    assert await store.remove("nobody") is None
    s = Session("a")
    s.add_message(SessionMessage.user("keep me"))
    await store.update(s)
    await store.create("b")

    removed = await store.remove("a")
    assert isinstance(removed, Session)
    assert history_of(removed) == [("user", "keep me", None)]
    assert await store.get("a") is None
    assert await store.remove("a") is None
    assert await store.count() == 1


async def test_copies_are_independent_of_the_store():
    store = SessionStore()
    await store.create("a")
    got = await store.get("a")
    got.add_message(SessionMessage.user("local"))
    assert (await store.get("a")).get_history() == []

    # update copies its argument when called: later changes do not reach the store.
    fut = store.update(got)
    got.add_message(SessionMessage.user("too late"))
    got.clear_history()
    await fut
    assert history_of(await store.get("a")) == [("user", "local", None)]

    # The stored session is not the one handed out by get either.
    fresh = await store.get("a")
    fresh.clear_history()
    assert len((await store.get("a")).get_history()) == 1


@pytest.mark.parametrize(
    "ttl, expired",
    [
        pytest.param(0, True, id="zero"),
        pytest.param(-1, True, id="negative"),
        pytest.param(-(2**63), True, id="i64-min"),
        pytest.param(3600, False, id="hour"),
        pytest.param(2**63 - 1, False, id="i64-max-saturates"),
    ],
)
async def test_ttl_sets_expiry_at_creation(ttl, expired):
    store = SessionStore().with_default_ttl_secs(ttl)
    created = await store.create("a")
    assert created.is_expired() is expired
    assert (await store.get("a")).is_expired() is expired
    # Adding messages does not move the expiry.
    created.add_message(SessionMessage.user("x"))
    assert created.is_expired() is expired


async def test_expired_sessions_stay_until_cleanup():
    base = SessionStore()
    short = base.with_default_ttl_secs(0)
    long = base.with_default_ttl_secs(3600)
    await short.create("e1")
    await short.create("e2")
    await long.create("alive")
    await base.create("forever")
    plain = Session("direct")
    await short.update(plain)  # a session made directly never expires, whatever the store

    assert await base.count() == 5
    assert (await base.get("e1")).is_expired() is True
    assert (await base.get("direct")).is_expired() is False

    assert await base.cleanup_expired() == 2
    assert await base.count() == 3
    assert await base.get("e1") is None and await base.get("e2") is None
    assert await base.cleanup_expired() == 0
    assert sorted([(await base.get(i)).id for i in ["alive", "forever", "direct"]]) == ["alive", "direct", "forever"]


async def test_cleanup_on_empty_store():
    assert await SessionStore().cleanup_expired() == 0


async def test_ttl_store_shares_the_table_both_ways():
    base = SessionStore()
    ttl = base.with_default_ttl_secs(0)
    await ttl.create("from-ttl")
    await base.create("from-base")
    assert (await base.get("from-ttl")).is_expired() is True
    assert (await ttl.get("from-base")).is_expired() is False
    assert await base.count() == await ttl.count() == 2

    # The original store keeps its own setting.
    assert (await base.create("later")).is_expired() is False
    # Removal and cleanup through one are seen through the other.
    await base.remove("from-base")
    assert await ttl.get("from-base") is None
    assert await base.cleanup_expired() == 1
    assert await ttl.count() == 1

    # A store made from a TTL store keeps sharing the same table.
    again = ttl.with_default_ttl_secs(3600)
    await again.create("third")
    assert await base.count() == 2


async def test_separate_stores_do_not_share():
    one, two = SessionStore(), SessionStore()
    await one.create("a")
    assert await two.get("a") is None
    assert await two.count() == 0


async def test_awaitable_outlives_its_store_object():
    fut = SessionStore().create("a")
    gc.collect()
    assert (await fut).id == "a"


# Store: many awaitables -------------------------------------------------------------


async def test_ten_thousand_concurrent_awaitables():
    store = SessionStore()
    created = await asyncio.gather(*(store.create(f"s{i}") for i in range(10_000)))
    assert [s.id for s in created] == [f"s{i}" for i in range(10_000)]
    assert await store.count() == 10_000

    mixed = []
    for i in range(10_000):
        kind = i % 4
        if kind == 0:
            mixed.append(store.get(f"s{i}"))
        elif kind == 1:
            mixed.append(store.remove(f"s{i}"))
        elif kind == 2:
            mixed.append(store.count())
        else:
            mixed.append(store.update(Session(f"u{i}")))
    results = await asyncio.gather(*mixed)
    assert all(r.id == f"s{i}" for i, r in enumerate(results) if i % 4 == 0)
    assert all(r.id == f"s{i}" for i, r in enumerate(results) if i % 4 == 1)
    assert all(r is None for i, r in enumerate(results) if i % 4 == 3)
    # 2500 removed, 2500 added.
    assert await store.count() == 10_000


async def test_cancelling_half_the_awaitables():
    store = SessionStore()
    futs = []
    for i in range(4_000):
        futs.append(store.create(f"s{i}") if i % 2 else store.get("s1"))
    cancelled = futs[::2]
    assert all(f.cancel() for f in cancelled)
    refs = [weakref.ref(f) for f in cancelled]
    results = await asyncio.gather(*futs, return_exceptions=True)

    assert all(isinstance(r, asyncio.CancelledError) for r in results[::2])
    assert all(isinstance(r, Session) for r in results[1::2])
    # Abandoned lock waits must not leave the table locked (a hang here is the fault).
    assert await asyncio.wait_for(store.count(), 60) == 2_000
    assert (await asyncio.wait_for(store.create("after"), 60)).id == "after"

    del futs, cancelled, results
    assert await settle(lambda: all(r() is None for r in refs)), "cancelled futures are kept alive"


async def test_cancelled_future_is_freed():
    store = SessionStore()
    fut = store.get("a")
    ref = weakref.ref(fut)
    fut.cancel()
    with pytest.raises(asyncio.CancelledError):
        await fut
    del fut
    assert await settle(lambda: ref() is None)


async def test_cancel_storm_leaks_nothing():
    store = SessionStore()
    await store.create("a")

    async def storm(n):
        futs = [store.get("a") if i % 2 else store.create(f"c{i % 10}") for i in range(n)]
        for f in futs[: n // 2]:
            f.cancel()
        await asyncio.gather(*futs, return_exceptions=True)

    await storm(500)  # warm up caches and lazily created helpers
    await settle(lambda: False, rounds=10)
    baseline = len(gc.get_objects())

    for _ in range(3):
        await storm(2_000)
    grown = lambda: len(gc.get_objects()) - baseline  # noqa: E731
    await settle(lambda: grown() < 200)
    assert grown() < 200
    assert await store.count() >= 1


async def test_cancel_after_completion_is_harmless():
    store = SessionStore()
    fut = store.count()
    assert await fut == 0
    assert fut.cancel() is False
    assert await store.count() == 0


def test_loops_in_several_threads_each_get_their_own_results():
    store = SessionStore()
    outcome = {}

    async def worker(n):
        ids = [f"t{n}-{i}" for i in range(500)]
        created = await asyncio.gather(*(store.create(i) for i in ids))
        got = await asyncio.gather(*(store.get(i) for i in ids))
        return [s.id for s in created] == ids and [s.id for s in got] == ids

    def run(n):
        outcome[n] = asyncio.run(worker(n))

    threads = [threading.Thread(target=run, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcome == {n: True for n in range(4)}


def test_results_wait_for_a_stopped_loop_to_run_again():
    store = SessionStore()
    loop = asyncio.new_event_loop()
    try:

        async def start():
            return [store.create(f"s{i}") for i in range(100)]

        futs = loop.run_until_complete(start())
        time.sleep(0.1)  # results arrive while the loop is not running
        sessions = loop.run_until_complete(asyncio.gather(*futs))
        assert [s.id for s in sessions] == [f"s{i}" for i in range(100)]
    finally:
        loop.close()


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def wait_until(condition, rounds=40):
    for _ in range(rounds):
        gc.collect()
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def test_each_event_loop_is_released_with_its_resources():
    store = SessionStore()
    loops = []

    async def one():
        loops.append(weakref.ref(asyncio.get_running_loop()))
        await store.count()

    asyncio.run(one())
    baseline = open_fds()
    for _ in range(200):
        asyncio.run(one())
    assert wait_until(lambda: all(r() is None for r in loops)), "event loops are kept alive"
    assert open_fds() == baseline


@pytest.fixture(scope="module")
def busy_store():
    """A store whose reads keep the runtime busy for a while: each get copies a
    session with a long history, so results arrive after a loop has ended."""
    store = SessionStore()
    big = Session("big")
    msg = SessionMessage.user("x" * 100)
    for _ in range(20_000):
        big.add_message(msg)

    async def fill():
        await store.update(big)

    asyncio.run(fill())
    return store


def close_with_pending_futures(store, refs):
    loop = asyncio.new_event_loop()

    async def start():
        return [store.get("big") for _ in range(200)]

    futs = loop.run_until_complete(start())
    refs.extend(weakref.ref(f) for f in futs)
    refs.append(weakref.ref(loop))
    loop.close()


def end_run_with_waiting_tasks(store, refs):
    async def main():
        refs.append(weakref.ref(asyncio.get_running_loop()))

        async def reader():
            await store.get("big")

        tasks = [asyncio.create_task(reader()) for _ in range(200)]
        refs.extend(weakref.ref(t) for t in tasks)
        await asyncio.sleep(0)
        # Returning now makes asyncio.run cancel the readers and close the loop.

    asyncio.run(main())


@pytest.mark.parametrize("end_loop", [close_with_pending_futures, end_run_with_waiting_tasks])
def test_results_for_an_ended_loop_are_dropped_and_released(busy_store, end_loop):
    async def barrier():
        # A writer waits until every earlier reader has let go of the table.
        await busy_store.update(Session("barrier"))
        return await busy_store.count()

    asyncio.run(barrier())
    baseline = open_fds()
    refs = []
    end_loop(busy_store, refs)
    assert asyncio.run(barrier()) == 2
    # Nothing can await those results any more: the futures, tasks and loop go away.
    assert wait_until(lambda: all(r() is None for r in refs)), (
        f"{sum(r() is not None for r in refs)} of {len(refs)} objects kept alive"
    )
    assert open_fds() == baseline


def test_closing_the_loop_with_operations_in_flight_does_not_crash(python_subprocess):
    # Results arriving for a loop that no longer exists, or arriving while the
    # interpreter shuts down, must be dropped quietly.
    script = """
        import asyncio, time
        import corvane

        store = corvane.SessionStore()
        loop = asyncio.new_event_loop()

        async def start():
            futs = [store.create(f"k{i}") for i in range(5000)]
            futs += [store.count() for _ in range(5000)]
            return futs

        futs = loop.run_until_complete(start())
        loop.close()
        time.sleep(0.05)
        print("done")
    """
    # The outcome depends on where the runtime threads are when the process exits,
    # so several runs are made.
    for _ in range(8):
        proc = python_subprocess(script)
        assert (proc.returncode, proc.stdout.strip()) == (0, "done"), proc.stderr[-2000:]


def test_process_exits_cleanly_while_a_daemon_thread_awaits_operations(python_subprocess):
    # At exit the runtime threads may be in the middle of handing results to a loop;
    # the interpreter shutting down under them must not take the process down.
    script = """
        import asyncio, threading, time
        import corvane

        async def forever():
            store = corvane.SessionStore()
            while True:
                await asyncio.gather(*(store.count() for _ in range(100)))

        threading.Thread(target=asyncio.run, args=(forever(),), daemon=True).start()
        time.sleep(0.2)
        print("done")
    """
    for _ in range(3):
        proc = python_subprocess(script)
        assert (proc.returncode, proc.stdout.strip()) == (0, "done"), proc.stderr[-2000:]


var = contextvars.ContextVar("var", default="unset")


async def test_futures_resolve_under_caller_context_variables():
    store = SessionStore()

    async def worker(i):
        var.set(f"task-{i}")
        session = await store.create(f"s{i}")
        assert var.get() == f"task-{i}"
        return session.id, await store.count() >= 1, var.get()

    results = await asyncio.gather(*(worker(i) for i in range(50)))
    assert results == [(f"s{i}", True, f"task-{i}") for i in range(50)]
    assert var.get() == "unset"


async def test_future_resolves_inside_an_explicit_context():
    store = SessionStore()
    ctx = contextvars.copy_context()
    ctx.run(var.set, "explicit")

    async def body():
        await store.create("a")
        return var.get(), (await store.get("a")).id

    task = asyncio.get_running_loop().create_task(body(), context=ctx)
    assert await task == ("explicit", "a")


def test_forked_child_gets_a_working_runtime(python_subprocess):
    # The child inherits the parent's runtime object but not its threads; it must
    # start its own instead of queueing work that never runs.
    script = """
        import asyncio, os, warnings
        import corvane

        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        store = corvane.SessionStore()

        async def use(tag):
            await store.create(tag)
            return await store.count()

        assert asyncio.run(use("parent")) == 1
        pid = os.fork()
        if pid == 0:
            try:
                os._exit(0 if asyncio.run(asyncio.wait_for(use("child"), 10)) == 2 else 3)
            except BaseException:
                os._exit(4)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status), asyncio.run(use("again")))
    """
    proc = python_subprocess(script)
    assert (proc.returncode, proc.stdout.strip()) == (0, "0 2"), proc.stderr[-2000:]
