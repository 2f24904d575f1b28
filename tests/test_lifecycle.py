"""Process-level lifecycle: interpreter exit with work in flight, blocking calls on
daemon threads at exit, event loops dropped without close(), fork, and faults on
runtime worker threads. Each race is run many times (support.races.RUNS)."""
import os
import signal
import sys

import pytest

from support.races import run_many, failures


def test_exit_while_results_arrive_for_a_closed_loop():
    # Runtime threads finish thousands of results for a loop that is already closed
    # while the interpreter shuts down; none may take the lock to drop them.
    results = run_many("""
        import asyncio, corvane
        store, big = corvane.SessionStore(), corvane.Session("big")
        for _ in range(200):
            big.add_message(corvane.SessionMessage.user("x" * 100))
        async def up():
            await store.update(big)
        asyncio.run(up())
        loop = asyncio.new_event_loop()
        async def start():
            return [store.get("big") for _ in range(20000)]
        futs = loop.run_until_complete(start())
        loop.close()
    """)
    assert failures(results) == []
    assert not any("terminate" in r.stderr for r in results)


def test_exit_while_daemon_threads_block():
    # Daemon threads sit in blocking calls (lock released) when the interpreter
    # exits; their waits end during shutdown and must not crash the process.
    results = run_many("""
        import threading, time
        from support import probes
        def worker():
            while True:
                probes.block(0.002)
        for _ in range(4):
            threading.Thread(target=worker, daemon=True).start()
        time.sleep(0.05)
    """)
    assert failures(results) == []


def test_exit_with_awaitables_in_flight_on_a_running_loop():
    # The loop is abandoned mid-run (a daemon thread's loop) with awaitables pending.
    results = run_many("""
        import asyncio, threading, time, corvane
        store = corvane.SessionStore()
        def run():
            async def spin():
                while True:
                    await asyncio.gather(*[store.count() for _ in range(200)])
            asyncio.run(spin())
        threading.Thread(target=run, daemon=True).start()
        time.sleep(0.05)
    """)
    assert failures(results) == []


def test_unclosed_loops_and_their_descriptors_are_freed():
    # Loops dropped without close() while results are queued for them: the queued
    # Futures refer back to the loop, and the collector must see that cycle.
    code = """
        import asyncio, gc, os, weakref, corvane
        store = corvane.SessionStore()
        async def s():
            return [store.count() for _ in range(10)]
        def fds():
            return len(os.listdir("/proc/self/fd"))
        # One loop first so that lazily created state is not counted.
        loop = asyncio.new_event_loop(); loop.run_until_complete(s()); loop.close(); del loop
        gc.collect()
        before = fds()
        refs = []
        for _ in range(100):
            loop = asyncio.new_event_loop()
            futs = loop.run_until_complete(s())
            refs.append(weakref.ref(loop))
            del loop, futs
        import time; time.sleep(0.2)  # let the runtime finish the queued results
        gc.collect(); gc.collect()
        alive = sum(r() is not None for r in refs)
        print(alive, fds() - before)
    """
    (r,) = run_many(code, runs=1, args=("-W", "ignore::ResourceWarning"))
    assert r.returncode == 0, r.stderr
    alive, leaked = map(int, r.stdout.split())
    assert alive == 0
    assert leaked <= 2


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_fork_while_another_thread_uses_a_store():
    # Each child inherits the store (and its lock) mid-use by the parent's threads;
    # it must still be able to use it. Children that hang are killed and reported.
    code = """
        import asyncio, os, threading, time, warnings, corvane
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        store = corvane.SessionStore()
        stop = False
        def hammer():
            async def go():
                while not stop:
                    await asyncio.gather(store.create("a"), store.get("a"), store.count(), store.remove("a"))
            asyncio.run(go())
        t = threading.Thread(target=hammer); t.start()
        time.sleep(0.02)
        bad = 0
        for _ in range(5):
            pid = os.fork()
            if pid == 0:
                async def child():
                    await store.create("c")
                    return await store.count()
                try:
                    n = asyncio.run(asyncio.wait_for(child(), 5))
                    os._exit(0 if n >= 1 else 3)
                except BaseException:
                    os._exit(4)
            deadline = time.monotonic() + 10
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    bad += os.waitstatus_to_exitcode(status) != 0
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9); os.waitpid(pid, 0); bad += 1
                    break
                time.sleep(0.01)
        stop = True; t.join()
        print(bad)
    """
    results = run_many(code, runs=max(1, len(range(0, 20, 5))))
    assert failures(results) == []
    assert [r.stdout.strip() for r in results] == ["0"] * len(results)


def test_fault_on_a_worker_thread_is_reported():
    # A memory fault on a runtime worker must reach faulthandler (or a sanitizer),
    # not kill the process without a word.
    code = """
        import time
        from support import probes
        probes.fault_on_worker()
        time.sleep(10)
    """
    (r,) = run_many(code, runs=1, args=("-X", "faulthandler"))
    assert r.returncode != 0
    reports = ("Fatal Python error: Segmentation fault", "AddressSanitizer", "runtime error: store to null pointer")
    assert any(m in r.stderr for m in reports), r.stderr


def test_first_awaitables_from_many_threads_at_once():
    # The bridge's first use builds its shared state with the lock held while other
    # threads, each with its own loop, make their first awaitable at the same time.
    results = run_many("""
        import asyncio, threading, corvane
        store = corvane.SessionStore()
        barrier = threading.Barrier(6)
        counts = []
        def run():
            async def go():
                barrier.wait()
                return await asyncio.wait_for(store.count(), 10)
            counts.append(asyncio.run(go()))
        threads = [threading.Thread(target=run) for _ in range(6)]
        for t in threads: t.start()
        for t in threads: t.join(20)
        print(counts)
    """)
    assert failures(results) == []
    assert all(r.stdout.strip() == str([0] * 6) for r in results)
