"""A short tour of what corvane offers so far: pipeline records, image records and
the asynchronous session store. Runs offline; prints what it does."""
from __future__ import annotations

import asyncio

import corvane


def pipelines() -> None:
    ctx = corvane.PipelineContext()
    ctx.set("query", "How tall is Mont Blanc?")
    ctx.set("limits", {"tokens": 512, "temperature": 0.2, "tags": ("geo", "alps")})
    print("pipeline context:", ctx)
    print("  query   ->", ctx.get_string("query"))
    print("  limits  ->", ctx.get("limits"), "(keys sorted, tuple stored as text)")
    step = corvane.PipelineStepOutput("answered").with_data({"metres": 4806})
    print("  step    ->", step, "data:", step.data, "| after stop():", step.stop())


def images() -> None:
    req = (corvane.ImageRequest("A lighthouse on a cliff at dusk, oil painting")
           .with_size(corvane.ImageSize.size_1792x1024())
           .with_quality(corvane.ImageQuality.hd())
           .with_n(2))
    print("image request:", req, corvane.ImageSize.size_1792x1024(), corvane.ImageQuality.hd())


async def sessions() -> None:
    store = corvane.SessionStore()
    short_lived = store.with_default_ttl_secs(0)  # shares the table, expires at once

    chat = await store.create("user-42")
    chat.add_message(corvane.SessionMessage.user("Hello!"))
    chat.add_message(corvane.SessionMessage.assistant("Hi, how can I help?", agent="greeter"))
    await store.update(chat)
    await short_lived.create("scratch")

    # Many concurrent operations, all on the library's shared runtime.
    await asyncio.gather(*(store.create(f"bulk-{i}") for i in range(1000)))
    print("sessions stored:", await store.count())
    print("expired removed:", await store.cleanup_expired())
    again = await store.get("user-42")
    print("history of", again, [repr(m) for m in again.get_history()])


if __name__ == "__main__":
    pipelines()
    images()
    asyncio.run(sessions())
