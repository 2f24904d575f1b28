"""The asyncio bridge: awaitables handed to the runtime and resolved on the loop.

Two shapes: many awaitables in flight at once (asyncio.gather of SessionStore.count()),
and one awaited after the other (sequential latency per awaitable). The peer is the
standard library's way of running work off the loop, loop.run_in_executor with the
default thread pool, on a function doing the same nothing.
"""
from __future__ import annotations

import asyncio

import corvane
from common import Result, best_time

IN_FLIGHT = 2000
SEQUENTIAL = 500


def _nothing() -> int:
    return 0


def run() -> list[Result]:
    store = corvane.SessionStore()
    loop = asyncio.new_event_loop()
    try:
        async def many_corvane():
            await asyncio.gather(*[store.count() for _ in range(IN_FLIGHT)])

        async def many_executor():
            await asyncio.gather(*[loop.run_in_executor(None, _nothing) for _ in range(IN_FLIGHT)])

        async def one_by_one_corvane():
            for _ in range(SEQUENTIAL):
                await store.count()

        async def one_by_one_executor():
            for _ in range(SEQUENTIAL):
                await loop.run_in_executor(None, _nothing)

        def timed(coro_fn, per):
            return best_time(lambda: loop.run_until_complete(coro_fn()), repeat=7, number=3) / per

        return [
            Result(
                f"bridge throughput, {IN_FLIGHT} in flight (per awaitable)",
                timed(many_corvane, IN_FLIGHT),
                {"run_in_executor": timed(many_executor, IN_FLIGHT)},
            ),
            Result(
                "bridge sequential latency (per awaitable)",
                timed(one_by_one_corvane, SEQUENTIAL),
                {"run_in_executor": timed(one_by_one_executor, SEQUENTIAL)},
            ),
        ]
    finally:
        loop.close()


if __name__ == "__main__":
    for r in run():
        peers = ", ".join(f"{k} {v * 1e6:.1f} us" for k, v in r.peers.items())
        print(f"{r.name}: corvane {r.corvane_s * 1e6:.1f} us | {peers}")
