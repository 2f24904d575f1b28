"""The stdio transport against real child processes (tests/support/mcp_stdio_server.py
and a server built with the `mcp` SDK)."""
import asyncio
import gc
import json
import os
import threading
import time

import pytest

from corvane import McpServerConfig, McpStdioServer
from support.mcp_proc import PYTHON, SDK_SERVER, STDIO_SERVER, alive, child_pids, fd_count, stdio_args


def config(*flags, timeout=5, name="t"):
    return McpServerConfig.stdio(name, PYTHON).with_args(stdio_args(*flags)).with_timeout_secs(timeout)


def run(coro):
    return asyncio.run(coro)


async def connect_and_list(cfg):
    s = McpStdioServer(cfg)
    try:
        await s.connect()
        return s, await s.list_tools()
    finally:
        await s.disconnect()


# Servers that misbehave on stdout but still answer: each request ends with its own result.
@pytest.mark.parametrize(
    "flags",
    [
        [],
        ["--log-lines"],
        ["--garbage"],
        ["--string-ids"],
        ["--stale"],
        ["--cursor"],
        ["--huge-line", "10"],
        ["--stderr-flood", "2048"],
        ["--log-lines", "--string-ids", "--garbage", "--stale"],
    ],
)
def test_noisy_servers_still_answer(flags):
    s, tools = run(connect_and_list(config(*flags)))
    assert tools == ["echo", "add"]
    assert s.state.is_disconnected


# Failures of connect: (flags, message or prefix, state after).
@pytest.mark.parametrize(
    "flags, message",
    [
        (["--error-init"], "Server error [-32602]: unsupported client"),
        (["--no-server-info"], "JSON error: missing field `serverInfo`"),
        (["--silent"], "Request timed out"),
    ],
)
def test_connect_failures_leave_state_failed(flags, message):
    async def body():
        s = McpStdioServer(config(*flags, timeout=1))
        with pytest.raises(RuntimeError) as e:
            await s.connect()
        assert str(e.value) == message
        assert s.state.is_failed
        await s.disconnect()
        assert s.state.is_disconnected

    run(body())


# Failures of list_tools on a connected server: (flags, message).
@pytest.mark.parametrize(
    "flags, message",
    [
        (["--tool-no-schema"], "JSON error: missing field `inputSchema`"),
        (["--silent-tools"], "Request timed out"),
        (["--close-stdout"], "Request timed out"),
        (["--crash-on-tools"], "Request timed out"),
    ],
)
def test_list_tools_failures(flags, message):
    async def body():
        s = McpStdioServer(config(*flags, timeout=1))
        await s.connect()
        t0 = time.monotonic()
        with pytest.raises(RuntimeError) as e:
            await s.list_tools()
        assert str(e.value) == message
        assert time.monotonic() - t0 < 10  # no hang past the timeout (generous for loaded machines)
        assert s.state.is_connected
        await s.disconnect()

    run(body())


def test_missing_program():
    async def body():
        s = McpStdioServer(McpServerConfig.stdio("x", "corvane-no-such-program-xyz"))
        with pytest.raises(RuntimeError, match=r"^Connection failed: Failed to spawn process: \S"):
            await s.connect()
        assert s.state.is_failed

    run(body())


def test_handshake_bytes_and_ids(tmp_path):
    rec = tmp_path / "rec.jsonl"

    async def body():
        s = McpStdioServer(config("--record", str(rec)))
        await s.connect()
        await s.connect()  # already connected: no second process, no second handshake
        assert await s.list_tools() == ["echo", "add"]
        assert await s.list_tools() == ["echo", "add"]
        await s.disconnect()

    run(body())
    lines = rec.read_bytes().split(b"\n")
    assert lines == [
        b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},'
        b'"clientInfo":{"name":"corvane","version":"0.2.0"},"protocolVersion":"2024-11-05"}}',
        b'{"jsonrpc":"2.0","method":"notifications/initialized"}',
        b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
        b'{"jsonrpc":"2.0","id":3,"method":"tools/list"}',
        b"",
    ]


def test_ids_keep_counting_across_connections(tmp_path):
    rec = tmp_path / "rec.jsonl"

    async def body():
        s = McpStdioServer(config("--record", str(rec)))
        await s.connect()
        await s.disconnect()
        await s.connect()
        assert await s.list_tools() == ["echo", "add"]
        await s.disconnect()

    run(body())
    msgs = [json.loads(line) for line in rec.read_text().splitlines()]
    # The first child may be killed before it reads the notification; ids go on.
    assert [m["id"] for m in msgs if "id" in m] == [1, 2, 3]
    assert [m["method"] for m in msgs][-2:] == ["notifications/initialized", "tools/list"]


def test_args_and_env_reach_the_child(monkeypatch):
    monkeypatch.setenv("MCP_TEST_TOOLS", "from,parent")
    monkeypatch.setenv("MCP_TEST_KEEP", "kept")
    base = McpServerConfig.stdio("e", PYTHON).with_arg(STDIO_SERVER)
    replaced = base.with_args([STDIO_SERVER, "--tools", "3"])
    from_env = base.with_args([STDIO_SERVER, "--tools-from-env", "MCP_TEST_TOOLS"])
    assert run(connect_and_list(base))[1] == ["echo", "add"]  # the intermediate keeps its own args
    assert run(connect_and_list(replaced))[1] == ["tool0", "tool1", "tool2"]
    assert run(connect_and_list(from_env))[1] == ["from", "parent"]  # inherited
    overridden = from_env.with_env_var("MCP_TEST_TOOLS", "x").with_env_var("MCP_TEST_TOOLS", "a,b")
    assert run(connect_and_list(overridden))[1] == ["a", "b"]
    keep = base.with_args([STDIO_SERVER, "--tools-from-env", "MCP_TEST_KEEP"]).with_env_var("OTHER", "1")
    assert run(connect_and_list(keep))[1] == ["kept"]


def test_late_answer_is_dropped_and_the_next_request_works():
    async def body():
        s = McpStdioServer(config("--late", "1.5", timeout=1))
        await s.connect()
        t0 = time.monotonic()
        with pytest.raises(RuntimeError, match="^Request timed out$"):
            await s.list_tools()
        assert 0.9 <= time.monotonic() - t0 < 10
        assert await s.list_tools() == ["echo", "add"]
        await s.disconnect()

    run(body())


def test_server_that_closes_its_stdin_ends_in_disconnected_requests():
    async def body():
        s = McpStdioServer(config("--close-stdin", timeout=1))
        await s.connect()
        errors = []
        for _ in range(4):
            with pytest.raises(RuntimeError) as e:
                await s.list_tools()
            errors.append(str(e.value))
        assert set(errors) <= {"Request timed out", "Server disconnected"}
        assert errors[-1] == "Server disconnected"
        await s.disconnect()

    run(body())


def test_disconnect_kills_and_reaps_the_child():
    async def body():
        before = child_pids()
        s = McpStdioServer(config("--ignore-eof"))
        await s.connect()
        new = child_pids() - before
        assert len(new) == 1
        (pid,) = new
        assert alive(pid)
        await s.disconnect()
        assert pid not in child_pids()  # killed and reaped: not even a zombie
        assert s.state.is_disconnected
        with pytest.raises(RuntimeError, match="^Server disconnected$"):
            await s.list_tools()

    run(body())


def test_dropped_server_leaves_no_child():
    async def body():
        before = child_pids()
        s = McpStdioServer(config("--ignore-eof"))
        await s.connect()
        assert len(child_pids() - before) == 1
        del s
        gc.collect()
        await asyncio.sleep(0)
        assert child_pids() - before == set()

    run(body())


def test_reconnect_after_failure_replaces_the_child():
    async def body():
        before = child_pids()
        s = McpStdioServer(config("--silent", timeout=1))
        for _ in range(2):
            with pytest.raises(RuntimeError, match="^Request timed out$"):
                await s.connect()
            assert len(child_pids() - before) == 1
        await s.disconnect()
        assert child_pids() - before == set()

    run(body())


def test_many_cycles_leak_no_process_and_no_descriptor():
    async def cycle(s):
        await s.connect()
        assert await s.list_tools() == ["echo", "add"]
        await s.disconnect()

    async def body():
        s = McpStdioServer(config())
        await cycle(s)  # lazy runtime and engine start-up first
        fds, kids = fd_count(), child_pids()
        for _ in range(50):
            await cycle(s)
        assert child_pids() == kids
        assert fd_count() == fds

    run(body())


def test_cancelled_request_releases_the_object():
    async def body():
        s = McpStdioServer(config("--silent-tools", timeout=30))
        await s.connect()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(s.list_tools(), 0.2)
        t0 = time.monotonic()
        await s.disconnect()
        assert time.monotonic() - t0 < 10  # the lock was released with the cancelled call
        assert s.state.is_disconnected

    run(body())


def test_state_and_repr_wait_for_the_operation_in_progress():
    async def body():
        s = McpStdioServer(config("--silent", timeout=1))
        fut = s.connect()
        await asyncio.sleep(0.2)
        t0 = time.monotonic()
        text = repr(s)  # waits for the connect to end
        assert time.monotonic() - t0 > 0.5
        assert text == "McpStdioServer(name='t', state=failed)"
        with pytest.raises(RuntimeError, match="^Request timed out$"):
            await fut
        await s.disconnect()

    run(body())


def test_one_server_shared_by_threads():
    s = McpStdioServer(config())

    async def call(method):
        return await getattr(s, method)()

    run(call("connect"))
    errors = []

    def worker():
        async def many():
            for _ in range(20):
                assert await s.list_tools() == ["echo", "add"]

        try:
            asyncio.run(many())
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == []
    run(call("disconnect"))


def test_exit_with_open_connection_leaves_no_child(tmp_path, python_subprocess):
    pid_file = tmp_path / "pid"
    r = python_subprocess(
        f"""
        import asyncio, sys
        from corvane import McpServerConfig, McpStdioServer
        cfg = McpServerConfig.stdio("t", sys.executable).with_args(
            [{STDIO_SERVER!r}, "--ignore-eof", "--pid-file", {str(pid_file)!r}])
        keep = McpStdioServer(cfg)

        async def main():
            await keep.connect()

        asyncio.run(main())
        print("connected")
        """
    )
    assert r.returncode == 0, r.stderr
    assert "connected" in r.stdout
    pid = int(pid_file.read_text())
    deadline = time.monotonic() + 5
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(pid)


def test_server_built_with_the_sdk():
    async def body():
        s = McpStdioServer(McpServerConfig.stdio("sdk", PYTHON).with_arg(SDK_SERVER))
        await s.connect()
        assert s.state.is_connected
        assert await s.list_tools() == ["add", "shout"]
        await s.disconnect()
        assert s.state.is_disconnected

    run(body())


@pytest.mark.parametrize("scenario", ["connect_in_flight", "list_in_flight_loop_not_closed"])
def test_exit_with_work_in_flight(tmp_path, python_subprocess, scenario):
    pid_file = tmp_path / "pid"
    flag = "--silent" if scenario == "connect_in_flight" else "--silent-tools"
    r = python_subprocess(
        f"""
        import asyncio, sys, time
        from corvane import McpServerConfig, McpStdioServer
        cfg = McpServerConfig.stdio("t", sys.executable).with_args(
            [{STDIO_SERVER!r}, {flag!r}, "--ignore-eof", "--pid-file", {str(pid_file)!r}])
        s = McpStdioServer(cfg)
        loop = asyncio.new_event_loop()
        if {scenario!r} == "connect_in_flight":
            async def start():
                return s.connect()
            fut = loop.run_until_complete(start())
            loop.run_until_complete(asyncio.sleep(0.5))
        else:
            async def start():
                await s.connect()
                return s.list_tools()
            pending = loop.run_until_complete(start())
            loop.run_until_complete(asyncio.sleep(0.2))
        print("leaving")
        """
    )
    assert r.returncode == 0, r.stderr
    assert "leaving" in r.stdout
    pid = int(pid_file.read_text())
    deadline = time.monotonic() + 5
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(pid)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # fork() with runtime threads
def test_forked_copy_leaves_the_parents_child_alone():
    async def body():
        s = McpStdioServer(config())
        await s.connect()
        kids = child_pids()
        pid = os.fork()
        if pid == 0:  # the copy drops its server object and leaves
            code = 0
            try:
                del s
                gc.collect()
            except BaseException:  # noqa: BLE001 - reported through the exit status
                code = 1
            os._exit(code)
        _, status = os.waitpid(pid, 0)
        assert os.WEXITSTATUS(status) == 0
        assert child_pids() == kids
        assert await s.list_tools() == ["echo", "add"]
        await s.disconnect()

    run(body())


def pipe_inodes(pid: int) -> dict[int, str]:
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("pipe:"):
            out[int(fd)] = target
    return out


def test_a_child_inherits_no_other_childs_pipes():
    async def body():
        before = child_pids()
        a = McpStdioServer(config(name="a"))
        await a.connect()
        (pid_a,) = child_pids() - before
        b = McpStdioServer(config(name="b"))
        await b.connect()
        (pid_b,) = child_pids() - before - {pid_a}
        pipes_a = set(pipe_inodes(pid_a).values())
        pipes_b = pipe_inodes(pid_b)
        assert sorted(pipes_b) == [0, 1, 2]  # its own three streams and nothing else
        assert pipes_a.isdisjoint(pipes_b.values())
        await a.disconnect()
        await b.disconnect()

    run(body())


def test_exit_races_with_spawn_and_kill(tmp_path):
    # Interpreters leaving while a connect spawns its child, while a disconnect kills
    # one, and with a connection open: never a crash, never a child left behind.
    from support.races import failures, run_many

    results = run_many(
        f"""
        import asyncio, os, sys
        from corvane import McpServerConfig, McpStdioServer
        cfg = McpServerConfig.stdio("t", sys.executable).with_args(
            [{STDIO_SERVER!r}, "--ignore-eof", "--pid-dir", {str(tmp_path)!r}])
        servers = [McpStdioServer(cfg) for _ in range(3)]

        async def main():
            await servers[0].connect()
            servers[1].connect()
            return servers[0].disconnect(), servers[2].connect()

        loop = asyncio.new_event_loop()
        pending = loop.run_until_complete(main())
        """
    )
    assert failures(results) == []
    pids = [int(p.name) for p in tmp_path.iterdir()]
    assert pids  # the servers did start
    deadline = time.monotonic() + 5
    while any(alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert [p for p in pids if alive(p)] == []
