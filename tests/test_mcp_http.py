"""The plain HTTP transport and the SSE transport against local test servers."""
import asyncio
import json
import socket
import time

import pytest

from corvane import McpHttpServer, McpServerConfig, McpSseServer
from support.mcp_http_server import McpHttpTestServer


@pytest.fixture
def srv():
    s = McpHttpTestServer()
    yield s
    s.close()


def run(coro):
    return asyncio.run(coro)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def connect_and_list(server):
    try:
        await server.connect()
        return await server.list_tools()
    finally:
        await server.disconnect()


# ---------------------------------------------------------------- plain HTTP


def test_http_round_trip_bytes_and_headers(srv):
    url = srv.url + "/rpc/"
    s = McpHttpServer(McpServerConfig.http("h", url).with_bearer_token("tok"))
    assert run(connect_and_list(s)) == ["search", "fetch"]
    posts = srv.posts()
    assert [p["path"] for p in posts] == ["/rpc/"] * 3  # the URL unchanged, slash kept
    assert [p["body"] for p in posts] == [
        b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},'
        b'"clientInfo":{"name":"corvane","version":"0.2.0"},"protocolVersion":"2024-11-05"}}',
        b'{"jsonrpc":"2.0","method":"notifications/initialized"}',
        b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
    ]
    for p in posts:
        assert p["headers"]["Content-Type"] == "application/json"
        assert p["headers"]["Authorization"] == "Bearer tok"
    assert srv.gets() == []  # no event stream


def test_http_without_token_sends_no_authorization(srv):
    run(connect_and_list(McpHttpServer(McpServerConfig.http("h", srv.url + "/rpc"))))
    assert all("Authorization" not in p["headers"] for p in srv.posts())


# (switches, message of connect, or None when connect works and list_tools fails with it)
@pytest.mark.parametrize(
    "switches, connect_error, list_error",
    [
        ({"status": 500}, "Connection failed: HTTP error: 500 Internal Server Error", None),
        ({"status": 404}, "Connection failed: HTTP error: 404 Not Found", None),
        ({"status_for": {"tools/list": 503}}, None, "Connection failed: HTTP error: 503 Service Unavailable"),
        ({"raw_body": b"<html>oops</html>"}, "Invalid response: ", None),
        ({"raw_body": b'{"jsonrpc":"2.0","result":{}}'}, "Invalid response: ", None),
        ({"error_for": {"initialize": {"code": -32000, "message": "busy", "data": 1}}}, "Server error [-32000]: busy", None),
        ({"error_for": {"tools/list": {"code": 7, "message": "no tools"}}}, None, "Server error [7]: no tools"),
        ({"no_server_info": True}, "JSON error: missing field `serverInfo`", None),
        ({"id_offset": 1000}, None, None),  # the id of a response is not compared
        ({"string_ids": True}, None, None),
    ],
)
def test_http_outcomes(srv, switches, connect_error, list_error):
    srv.switches.update(switches)

    async def body():
        s = McpHttpServer(McpServerConfig.http("h", srv.url + "/rpc").with_timeout_secs(5))
        if connect_error:
            with pytest.raises(RuntimeError) as e:
                await s.connect()
            assert str(e.value).startswith(connect_error)
            if not connect_error.endswith(": "):
                assert str(e.value) == connect_error
            assert s.state.is_failed
            return
        await s.connect()
        assert s.state.is_connected
        if list_error:
            with pytest.raises(RuntimeError) as e:
                await s.list_tools()
            assert str(e.value) == list_error
        else:
            assert await s.list_tools() == ["search", "fetch"]
        await s.disconnect()

    run(body())


def test_http_refused_connection():
    async def body():
        s = McpHttpServer(McpServerConfig.http("h", f"http://127.0.0.1:{free_port()}/rpc"))
        with pytest.raises(RuntimeError, match=r"^Connection failed: \S"):
            await s.connect()
        assert s.state.is_failed

    run(body())


def test_http_disconnect_sends_nothing_and_is_idempotent(srv):
    async def body():
        s = McpHttpServer(McpServerConfig.http("h", srv.url + "/rpc"))
        await s.connect()
        n = len(srv.requests)
        await s.disconnect()
        await s.disconnect()
        assert len(srv.requests) == n
        assert s.state.is_disconnected
        with pytest.raises(RuntimeError, match="^Server disconnected$"):
            await s.list_tools()
        await s.connect()  # a new handshake works
        assert await s.list_tools() == ["search", "fetch"]

    run(body())


# ---------------------------------------------------------------- SSE


def sse(srv, suffix="/sse", timeout=5, **kw):
    cfg = McpServerConfig.sse("s", srv.url + suffix).with_timeout_secs(timeout)
    if "token" in kw:
        cfg = cfg.with_bearer_token(kw["token"])
    return McpSseServer(cfg)


@pytest.mark.parametrize("suffix", ["/sse", "/sse/", "/sse///"])
def test_sse_endpoints_headers_and_bytes(srv, suffix):
    assert run(connect_and_list(sse(srv, suffix, token="abc"))) == ["search", "fetch"]
    (get,) = srv.gets()
    assert get["path"] == "/sse/events"
    assert get["headers"]["Accept"] == "text/event-stream"
    assert get["headers"]["Authorization"] == "Bearer abc"
    posts = srv.posts()
    assert {p["path"] for p in posts} == {"/sse/messages"}
    assert all(p["headers"]["Authorization"] == "Bearer abc" for p in posts)
    assert all(p["headers"]["Content-Type"] == "application/json" for p in posts)
    assert [json.loads(p["body"]).get("method") for p in posts] == [
        "initialize", "notifications/initialized", "tools/list"]


# Streams that frame their events in unusual but valid ways.
@pytest.mark.parametrize(
    "switches",
    [{"spaces": True}, {"split": True}, {"endpoint_event": True}, {"noise": True}, {"two_per_event": True},
     {"string_ids": True}, {"endpoint_event": True, "noise": True, "split": True, "spaces": True}],
)
def test_sse_framing_variants(srv, switches):
    srv.switches.update(switches)
    assert run(connect_and_list(sse(srv))) == ["search", "fetch"]


@pytest.mark.parametrize(
    "switches, connect_error, list_error",
    [
        ({"events_status": 404}, "Request timed out", None),
        ({"messages_status": 404}, "Connection failed: HTTP error: 404 Not Found", None),
        ({"messages_status": 500}, "Connection failed: HTTP error: 500 Internal Server Error", None),
        ({"error_for": {"initialize": {"code": -1, "message": "bad"}}}, "Server error [-1]: bad", None),
        ({"error_for": {"tools/list": {"code": 3, "message": "x"}}}, None, "Server error [3]: x"),
        ({"no_server_info": True}, "JSON error: missing field `serverInfo`", None),
        ({"id_offset": 1000}, "Request timed out", None),
    ],
)
def test_sse_outcomes(srv, switches, connect_error, list_error):
    srv.switches.update(switches)

    async def body():
        s = sse(srv, timeout=1)
        if connect_error:
            t0 = time.monotonic()
            with pytest.raises(RuntimeError) as e:
                await s.connect()
            assert str(e.value) == connect_error
            assert time.monotonic() - t0 < 10  # no hang past the timeout (generous for loaded machines)
            assert s.state.is_failed
            await s.disconnect()
            return
        await s.connect()
        with pytest.raises(RuntimeError) as e:
            await s.list_tools()
        assert str(e.value) == list_error
        await s.disconnect()

    run(body())


def test_sse_silent_stream_times_out_then_recovers(srv):
    async def body():
        s = sse(srv, timeout=1)
        await s.connect()
        srv.switches["silent"] = True
        with pytest.raises(RuntimeError, match="^Request timed out$"):
            await s.list_tools()
        srv.switches["silent"] = False
        assert await s.list_tools() == ["search", "fetch"]
        await s.disconnect()

    run(body())


def test_sse_refused_connection():
    async def body():
        s = McpSseServer(McpServerConfig.sse("s", f"http://127.0.0.1:{free_port()}"))
        with pytest.raises(RuntimeError, match=r"^Connection failed: \S"):
            await s.connect()
        assert s.state.is_failed

    run(body())


def test_sse_disconnect_closes_the_stream(srv):
    async def body():
        s = sse(srv)
        await s.connect()
        assert srv.open_streams == 1
        await s.disconnect()
        deadline = time.monotonic() + 3
        while srv.open_streams and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        assert srv.open_streams == 0
        assert s.state.is_disconnected
        with pytest.raises(RuntimeError, match="^Server disconnected$"):
            await s.list_tools()

    run(body())


def test_sse_stream_outlives_the_timeout(srv):
    # The stream has no deadline of its own: requests after the timeout still work.
    async def body():
        s = sse(srv, timeout=1)
        await s.connect()
        await asyncio.sleep(1.5)
        assert await s.list_tools() == ["search", "fetch"]
        await s.disconnect()

    run(body())


def test_sse_dropped_server_closes_the_stream(srv):
    async def body():
        s = sse(srv)
        await s.connect()
        del s
        deadline = time.monotonic() + 3
        while srv.open_streams and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        assert srv.open_streams == 0

    run(body())


def test_sse_character_split_between_chunks_arrives_whole(srv):
    # json.dumps escapes non-ASCII by default; the test server sends it raw instead.
    names = ["caf\u00e9", "\u65e5\u672c\u8a9e" * 20]
    srv.switches.update({"tools": names, "split": True, "raw_utf8": True})
    assert run(connect_and_list(sse(srv))) == names


@pytest.mark.parametrize("cls", ["McpSseServer", "McpHttpServer"])
def test_exit_with_an_open_connection(srv, python_subprocess, cls):
    r = python_subprocess(
        f"""
        import asyncio
        import corvane
        s = corvane.{cls}(corvane.McpServerConfig.sse("s", {srv.url + "/sse"!r}))

        async def main():
            await s.connect()
            return s.list_tools()  # left in flight

        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        print("leaving")
        """
    )
    assert r.returncode == 0, r.stderr
    assert "leaving" in r.stdout and r.stderr == ""
