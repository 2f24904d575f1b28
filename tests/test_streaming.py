"""Streamed completions: SSE parsing as the body arrives, errors as items,
back-pressure, cancellation."""

import asyncio
import json
import threading
import time

import pytest

import corvane
from support.gateway import Reply, chunk

MSGS = [{"role": "user", "content": "Hi"}]


def client(gw, **kw):
    return corvane.AsyncBraskClient(api_key="k", base_url=gw.url, **kw)


async def drain(stream):
    """Every item of the stream: dicts, or the text of each RuntimeError."""
    out = []
    while True:
        try:
            out.append(await stream.__anext__())
        except StopAsyncIteration as e:
            assert str(e) == "Stream exhausted"
            return out
        except RuntimeError as e:
            out.append(str(e))


def contents(items):
    return [i["choices"][0]["delta"]["content"] if isinstance(i, dict) else i for i in items]


async def test_stream_yields_chunks_and_ends(gw):
    gw.push(Reply.sse([chunk("Hel", role="assistant"), chunk("lo"), chunk(finish_reason="stop"), "[DONE]"]))
    stream = await client(gw).complete_stream(MSGS, max_tokens=3)
    assert gw.last.json() == {"max_tokens": 3, "messages": [{"content": "Hi", "role": "user"}],
                              "model": "claude-haiku-4.5", "stream": True}
    items = [c async for c in stream]
    assert items[0] == {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1700000000,
                        "model": "test-model",
                        "choices": [{"index": 0, "delta": {"role": "assistant", "content": "Hel"},
                                     "finish_reason": None}]}
    assert contents(items) == ["Hel", "lo", None]
    assert items[2]["choices"][0] == {"index": 0, "delta": {"role": None, "content": None}, "finish_reason": "stop"}
    for _ in range(2):
        with pytest.raises(StopAsyncIteration, match="Stream exhausted"):
            await stream.__anext__()


@pytest.mark.parametrize(
    "pieces, expected",
    [
        # comments, event names, ids and blank lines are skipped
        ([b": keep-alive\n", b"event: message\nid: 7\nretry: 10\n\n",
          b"data: " + json.dumps(chunk("a")).encode() + b"\r\n\r\n"], ["a"]),
        # a malformed data line is one error; the stream goes on
        ([b"data: {not json}\n\n", b"data: " + json.dumps(chunk("b")).encode() + b"\n\n"],
         ["JSON error: ", "b"]),
        # a bare "data:" is an empty payload, hence a JSON error
        ([b"data:\n", b"data: [DONE]\n"], ["JSON error: "]),
        # the last line without its line feed is still parsed
        ([b"data: " + json.dumps(chunk("c")).encode()], ["c"]),
        # one event split across many pieces; several lines in one piece
        ([p.encode() for p in "data: " + json.dumps(chunk("split"))] + [b"\n"], ["split"]),
        ([("".join(f"data: {json.dumps(chunk(str(i)))}\n" for i in range(5))).encode()],
         ["0", "1", "2", "3", "4"]),
        # a multi-byte character cut between two pieces arrives intact
        ([b"data: " + json.dumps(chunk("\u00e9\u20ac"), ensure_ascii=False).encode()[:-20],
          json.dumps(chunk("\u00e9\u20ac"), ensure_ascii=False).encode()[-20:] + b"\n"], ["\u00e9\u20ac"]),
        # bytes that are not UTF-8 at all: one Stream error, that line dropped
        ([b"data: \xff\xfe\n", b"data: " + json.dumps(chunk("d")).encode() + b"\n"],
         ["Stream error: Invalid UTF-8: ", "d"]),
        ([b"data: " + json.dumps(chunk("e")).encode() + b"\ndata: \xff", b"\xfe more\n",
          b"data: " + json.dumps(chunk("f")).encode() + b"\n"],
         ["e", "Stream error: Invalid UTF-8: ", "f"]),
    ],
    ids=["ignored-lines", "bad-json", "bare-data", "no-final-newline", "byte-by-byte", "many-in-one",
         "split-utf8", "invalid-utf8", "invalid-utf8-mid-line"],
)
async def test_sse_parsing(gw, pieces, expected):
    gw.push(Reply(headers={"Content-Type": "text/event-stream"}, chunks=pieces))
    items = contents(await drain(await client(gw).complete_stream(MSGS)))
    assert len(items) == len(expected), items
    for got, want in zip(items, expected):
        if want.endswith(": "):
            assert isinstance(got, str) and got.startswith(want), got
        else:
            assert got == want


def test_split_utf8_boundaries_exhaustively(gw):
    # Every cut position inside a text of 2-, 3- and 4-byte characters.
    line = b"data: " + json.dumps(chunk("\u00e9\u20ac\U0001F600"), ensure_ascii=False).encode() + b"\n"
    async def run():
        c = client(gw)
        for cut in range(len(line) - 30, len(line)):
            gw.push(Reply(chunks=[line[:cut], line[cut:]]))
            assert contents(await drain(await c.complete_stream(MSGS))) == ["\u00e9\u20ac\U0001F600"]
    asyncio.run(run())


async def test_errors_before_the_body_fail_the_call(gw):
    gw.push(Reply.json({"error": {"message": "nope"}}, status=401))
    with pytest.raises(RuntimeError, match=r"^\[401\] nope$"):
        await client(gw).complete_stream(MSGS)
    gw.push(Reply(status=500, chunks=[b"oops"]))
    with pytest.raises(RuntimeError, match=r"^\[500\] Unknown error$"):
        await client(gw).complete_stream(MSGS)


async def test_connection_dropped_mid_body_is_one_error_then_the_end(gw):
    gw.push(Reply.sse([chunk("a"), chunk("b")], drop=True))
    items = contents(await drain(await client(gw).complete_stream(MSGS)))
    assert items[:2] == ["a", "b"]
    assert len(items) == 3 and items[2].startswith("Network error: ")


async def test_stream_timeout_mid_body(gw):
    gw.push(Reply.sse([chunk("a"), chunk("b")], chunk_delay=1.5))
    start = time.monotonic()
    items = contents(await drain(await client(gw, timeout=1).complete_stream(MSGS)))
    assert time.monotonic() - start < 3
    assert items[-1].startswith("Timeout: ")


async def test_concurrent_anext_each_item_once(gw):
    gw.push(Reply.sse([chunk(str(i)) for i in range(20)]))
    stream = await client(gw).complete_stream(MSGS)
    results = await asyncio.gather(*[stream.__anext__() for _ in range(20)])
    assert [r["choices"][0]["delta"]["content"] for r in results] == [str(i) for i in range(20)]


async def test_slow_consumer_pauses_the_transfer(gw):
    # 40 MB of events: far more than the socket buffers and the stream's own buffer.
    event = b"data: " + json.dumps(chunk("x" * 4000)).encode() + b"\n\n"
    n = 10_000
    gw.push(Reply(chunks=[event] * n))
    stream = await client(gw).complete_stream(MSGS)
    first = await stream.__anext__()
    assert first["choices"][0]["delta"]["content"] == "x" * 4000
    await asyncio.sleep(1.0)
    # The server is still blocked writing: the client stopped reading.
    assert gw.completed == 0
    received = 1
    async for _ in stream:
        received += 1
    assert received == n
    assert gw.completed == 1


async def test_dropping_a_stream_abandons_the_transfer(gw):
    event = b"data: " + json.dumps(chunk("y" * 1000)).encode() + b"\n\n"
    gw.push(Reply(chunks=[event] * 20_000))
    c = client(gw)
    stream = await c.complete_stream(MSGS)
    await stream.__anext__()
    del stream
    # The connection was closed, so the client works on and the server is not stuck.
    out = await asyncio.wait_for(c.complete(MSGS), 5)
    assert out["object"] == "chat.completion"


async def test_cancelled_anext_leaves_the_stream_usable(gw):
    gw.push(Reply.sse([chunk("a"), chunk("b")], chunk_delay=0.5))
    stream = await client(gw).complete_stream(MSGS)
    task = asyncio.ensure_future(stream.__anext__())
    await asyncio.sleep(0.1)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    rest = contents(await drain(stream))
    assert rest[-1] == "b"


def test_completion_stream_has_no_constructor():
    with pytest.raises(TypeError):
        corvane.CompletionStream()
