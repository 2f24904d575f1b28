"""The gateway clients against a scripted local gateway: requests on the wire,
answers and failures, timeouts, cancellation, threads and processes."""

import asyncio
import json
import os
import threading
import time

import pytest

import corvane
from support.gateway import Reply, completion

MSGS = [{"role": "user", "content": "Hello!"}]
SECRET = "sk-test-secret-123"


@pytest.fixture(autouse=True)
def clean_env(monkeypatch, tmp_path):
    # Nothing from the developer's machine leaks into the configuration.
    for var in ["CORVANE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ORBEN_API_KEY", "CORVANE_BASE_URL",
                "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "ORBEN_BASE_URL", "CORVANE_DEFAULT_MODEL",
                "CORVANE_TIMEOUT", "CORVANE_DEFAULT_METADATA", "CORVANE_EXTRA_CA_FILE"]:
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(tmp_path)


def sync_client(gw, **kw):
    kw.setdefault("api_key", SECRET)
    return corvane.BraskClient(base_url=gw.url, **kw)


def async_client(gw, **kw):
    kw.setdefault("api_key", SECRET)
    return corvane.AsyncBraskClient(base_url=gw.url, **kw)


# ------------------------------------------------------------------ the request on the wire

def test_blocking_complete_sends_the_request_and_returns_the_dict(gw):
    gw.push(Reply.json(completion("Hi there")))
    out = sync_client(gw, default_model="m-default").complete(MSGS, temperature=0.7, max_tokens=5)
    assert out == {"id": "chatcmpl-1", "object": "chat.completion", "created": 1700000000, "model": "test-model",
                   "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hi there"},
                                "finish_reason": "stop"}],
                   "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}
    req = gw.last
    assert (req.method, req.path) == ("POST", "/v1/chat/completions")
    assert req.headers["authorization"] == f"Bearer {SECRET}"
    assert req.headers["content-type"] == "application/json"
    # Members in ascending key order; the 32-bit temperature widened.
    assert req.body == (b'{"max_tokens":5,"messages":[{"content":"Hello!","role":"user"}],"model":"m-default",'
                        b'"temperature":0.699999988079071}')


def test_get_requests_carry_the_json_content_type_and_no_body(gw):
    out = sync_client(gw).list_models()
    assert out == {"object": "list", "data": [{"id": "m1", "object": "model", "created": 1, "owned_by": "me"},
                                              {"id": "m2", "object": "model", "created": None, "owned_by": None}]}
    assert (gw.last.method, gw.last.path, gw.last.body) == ("GET", "/v1/models", b"")
    assert gw.last.headers["content-type"] == "application/json"


def test_embeddings_use_the_default_model(gw):
    c = sync_client(gw, default_model="emb-default")
    one = c.embed("a")
    assert gw.last.json() == {"input": "a", "model": "emb-default"}
    assert one["data"][0]["embedding"][0] == pytest.approx(0.10000000149011612, abs=0)
    batch = c.embed_batch(("a", "b"), model="e2")
    assert gw.last.json() == {"input": ["a", "b"], "model": "e2"}
    assert [d["index"] for d in batch["data"]] == [0, 1]
    with pytest.raises(TypeError):
        c.embed_batch("ab")


def test_base_url_trailing_slash_gives_a_double_slash(gw):
    c = corvane.BraskClient(api_key=SECRET, base_url=gw.url + "/")
    c.complete(MSGS)
    assert gw.last.path == "/v1//chat/completions"
    assert c.base_url == gw.url + "/"


def test_properties_and_defaults():
    c = corvane.BraskClient()
    assert c.model == "claude-haiku-4.5"
    assert c.base_url.startswith("https://") and c.base_url.endswith("/v1")
    a = corvane.AsyncBraskClient(default_model="x", base_url="http://h/v1")
    assert (a.model, a.base_url) == ("x", "http://h/v1")


@pytest.mark.asyncio
async def test_async_metadata_merges_defaults_key_by_key(gw):
    c = async_client(gw, default_metadata={"shared": "default", "extra": 1})
    await c.complete(MSGS, metadata={"shared": "request", "own": True})
    assert gw.last.json()["metadata"] == {"shared": "request", "own": True, "extra": 1}
    await c.complete(MSGS)
    assert gw.last.json()["metadata"] == {"shared": "default", "extra": 1}


@pytest.mark.asyncio
async def test_default_headers_are_sent_and_can_replace_authorization(gw):
    c = async_client(gw, default_headers={"X-Team": "blue", "Authorization": "Token abc"})
    await c.complete(MSGS)
    assert gw.last.headers["x-team"] == "blue"
    assert gw.last.headers["authorization"] == "Token abc"


# ------------------------------------------------------------------ failures

@pytest.mark.parametrize(
    "reply, text",
    [
        (Reply.json({"error": {"message": "bad key"}}, status=401), "[401] bad key"),
        (Reply.json({"error": {"message": "slow down"}}, status=429), "[429] slow down"),
        (Reply.json({"error": {"message": "bad"}}, status=400), "[400] bad"),
        (Reply.json({"error": {"message": "gpt-x"}}, status=404), "[404] Model 'gpt-x' not found"),
        (Reply(status=404, body=b"nope"), "[404] Model 'Unknown error' not found"),
        (Reply(status=500, body=b"oops"), "[500] Unknown error"),
        (Reply.json({"error": "a string"}, status=403), "[403] Unknown error"),
        (Reply(status=502, body=b""), "[502] Unknown error"),
    ],
)
def test_gateway_errors_are_classified(gw, reply, text):
    gw.push(reply)
    with pytest.raises(RuntimeError) as e:
        sync_client(gw).complete(MSGS)
    assert str(e.value) == text


@pytest.mark.parametrize(
    "reply",
    [
        Reply(status=200, body=b"not json"),
        Reply.json({"object": "chat.completion"}),  # required members missing
        Reply(status=200, body=b"\xff\xfe{}"),
        Reply(status=200, body=b'{"id": "x"', content_length=100, drop=True),  # cut mid-body
    ],
    ids=["not-json", "missing-members", "not-utf8", "truncated"],
)
def test_unusable_success_bodies_are_network_errors(gw, reply):
    gw.push(reply)
    with pytest.raises(RuntimeError, match=r"^Network error: "):
        sync_client(gw, timeout=5).complete(MSGS)


def test_error_body_is_read_so_the_connection_is_reused(gw):
    c = sync_client(gw)
    gw.push(Reply.json({"error": {"message": "x"}}, status=400))
    with pytest.raises(RuntimeError):
        c.complete(MSGS)
    for _ in range(3):
        c.complete(MSGS)
    assert len(gw.connections) == 1


def test_connection_refused():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    c = corvane.BraskClient(api_key=SECRET, base_url=f"http://127.0.0.1:{port}/v1")
    with pytest.raises(RuntimeError, match=r"^Network error: Failed to connect: "):
        c.complete(MSGS)


def test_timeout_is_reported_and_nothing_hangs(gw):
    gw.push(Reply(delay=3, body=b"{}"))
    start = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^Timeout: "):
        sync_client(gw, timeout=1).complete(MSGS)
    assert time.monotonic() - start < 2.5


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"api_key": None}, "Config error: API key not configured"),
        ({"api_key": "sk-line\nfeed"}, "Config error: Invalid API key: "),
        ({"default_headers": {"Bad Name": "v"}}, "Config error: Invalid default header name 'Bad Name': "),
        ({"default_headers": {"X-Ok": "line\nbreak"}}, "Config error: Invalid default header value for 'X-Ok': "),
    ],
)
@pytest.mark.asyncio
async def test_configuration_errors_fail_before_anything_is_sent(gw, kwargs, text):
    c = corvane.AsyncBraskClient(base_url=gw.url, **{"api_key": SECRET, **kwargs})
    for call in (lambda: c.complete(MSGS), lambda: c.list_models(), lambda: c.embed("x"),
                 lambda: c.complete_stream(MSGS), lambda: c.complete_with_retry(MSGS)):
        with pytest.raises(RuntimeError) as e:
            await call()
        assert str(e.value).startswith(text)
        assert "sk-line" not in str(e.value) and SECRET not in str(e.value)
    assert gw.requests == []


def test_secret_never_shows(gw):
    c = sync_client(gw)
    a = async_client(gw)
    assert SECRET not in repr(c) and SECRET not in repr(a)
    assert SECRET not in str(vars(type(c)))


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda c: c.complete("hello"), TypeError),
        (lambda c: c.complete([{"content": "x"}]), KeyError),
        (lambda c: c.complete([{"role": "user", "content": None}]), TypeError),
        (lambda c: c.complete(MSGS, max_tokens=-1), OverflowError),
        (lambda c: c.complete(MSGS, max_tokens=2**32), OverflowError),
        (lambda c: c.complete(MSGS, model=3), TypeError),
        (lambda c: c.complete_with_retry(MSGS, retry_config=3), TypeError),
    ],
)
def test_bad_arguments_raise_before_sending(gw, call, exc):
    with pytest.raises(exc):
        call(sync_client(gw))
    assert gw.requests == []


def test_constructor_argument_types():
    with pytest.raises(TypeError, match="argument 'timeout'"):
        corvane.BraskClient(timeout="5")
    with pytest.raises(OverflowError):
        corvane.BraskClient(timeout=-1)
    with pytest.raises(TypeError, match="argument 'default_headers'"):
        corvane.AsyncBraskClient(default_headers=[("a", "b")])
    with pytest.raises(TypeError, match="value for key 'k' must be a string"):
        corvane.AsyncBraskClient(default_headers={"k": 1})


@pytest.mark.asyncio
async def test_async_call_outside_a_loop_raises_at_the_call(gw):
    c = async_client(gw)
    def outside():
        with pytest.raises(RuntimeError):
            c.complete(MSGS)
    t = threading.Thread(target=outside)
    t.start()
    t.join()
    assert gw.requests == []


# ------------------------------------------------------------------ concurrency and cancellation

@pytest.mark.asyncio
async def test_many_requests_in_flight_share_the_pool(gw):
    c = async_client(gw)
    for _ in range(2):
        outs = await asyncio.gather(*[c.complete([{"role": "user", "content": f"m{i}"}]) for i in range(50)])
        assert [o["choices"][0]["message"]["content"] for o in outs] == [f"echo: m{i}" for i in range(50)]
    # The second wave rides the first wave's kept-alive connections.
    assert len(gw.connections) <= 50


@pytest.mark.asyncio
async def test_cancelled_request_is_abandoned(gw):
    gw.push(Reply(delay=2, body=b"{}"))
    c = async_client(gw)
    task = asyncio.ensure_future(c.complete(MSGS))
    await asyncio.sleep(0.2)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The client stays usable.
    out = await asyncio.wait_for(c.complete(MSGS), 5)
    assert out["choices"][0]["message"]["content"] == "echo: Hello!"


def test_one_blocking_client_from_many_threads(gw):
    c = sync_client(gw)
    errors, results = [], {}

    def worker(n):
        try:
            for i in range(20):
                out = c.complete([{"role": "user", "content": f"{n}-{i}"}])
                results[(n, i)] = out["choices"][0]["message"]["content"]
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == {(n, i): f"echo: {n}-{i}" for n in range(8) for i in range(20)}


def test_blocking_wait_lets_other_threads_run(gw):
    gw.push(Reply(delay=1, body=json.dumps(completion()).encode()))
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    sync_client(gw).complete(MSGS)
    stop.set()
    t.join()
    assert len(ticks) > 20


# ------------------------------------------------------------------ retry

def fast_retry(n=3):
    return corvane.RetryConfig(max_retries=n, initial_delay_ms=10, max_delay_ms=50)


@pytest.mark.parametrize("blocking", [True, False])
def test_retry_decisions(gw, blocking):
    def run(*replies, cfg):
        gw.requests.clear()
        gw.push(*replies)
        if blocking:
            return sync_client(gw).complete_with_retry(MSGS, retry_config=cfg)
        async def call():
            return await async_client(gw).complete_with_retry(MSGS, retry_config=cfg)
        return asyncio.run(call())

    err429 = Reply.json({"error": {"message": "slow"}}, status=429)
    with pytest.raises(RuntimeError, match=r"^\[429\] slow"):
        run(err429, err429, err429, err429, cfg=fast_retry())
    assert len(gw.requests) == 4
    out = run(Reply(status=503, body=b""), cfg=fast_retry())
    assert len(gw.requests) == 2 and out["object"] == "chat.completion"
    with pytest.raises(RuntimeError, match=r"^\[400\] "):
        run(Reply.json({"error": {"message": "bad"}}, status=400), cfg=fast_retry())
    assert len(gw.requests) == 1
    with pytest.raises(RuntimeError, match=r"^\[500\] "):
        run(Reply(status=500, body=b""), cfg=fast_retry(0))
    assert len(gw.requests) == 1


def test_retry_waits_grow(gw):
    err = Reply(status=500, body=b"")
    gw.push(err, err, err)
    start = time.monotonic()
    sync_client(gw).complete_with_retry(
        MSGS, retry_config=corvane.RetryConfig(max_retries=3, initial_delay_ms=100, backoff_multiplier=2.0))
    # 100 + 200 + 400 ms
    assert time.monotonic() - start >= 0.65


@pytest.mark.asyncio
async def test_async_retry_is_cancelled_during_its_wait(gw):
    gw.push(Reply(status=500, body=b""))
    c = async_client(gw)
    task = asyncio.ensure_future(
        c.complete_with_retry(MSGS, retry_config=corvane.RetryConfig(initial_delay_ms=60_000)))
    gw.wait_requests(1)
    await asyncio.sleep(0.1)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await asyncio.wait_for(task, 2)
    await asyncio.sleep(0.2)
    assert len(gw.requests) == 1
