"""MCP records and the surface the three server classes share."""
import asyncio
import sys

import pytest

import corvane
from corvane import McpConfig, McpHttpServer, McpServerConfig, McpSseServer, McpStdioServer, TransportType

SERVER_CLASSES = [McpStdioServer, McpHttpServer, McpSseServer]


def run(coro):
    return asyncio.run(coro)


@pytest.mark.parametrize(
    "config, text, transport",
    [
        (McpServerConfig.stdio("fs", "npx"), "McpServerConfig(name='fs', transport=stdio)", "stdio"),
        (McpServerConfig.sse("remote", "http://h/sse"), "McpServerConfig(name='remote', transport=sse)", "sse"),
        (McpServerConfig.http("api", "http://h/"), "McpServerConfig(name='api', transport=http)", "http"),
        (McpServerConfig.stdio("it's", "x"), "McpServerConfig(name='it's', transport=stdio)", "stdio"),
    ],
)
def test_config_repr_and_transport(config, text, transport):
    assert repr(config) == text
    t = config.transport
    assert str(t) == transport and repr(t) == f"TransportType({transport})"
    assert config.transport is not t  # a new object each time


def test_transport_type_factories():
    assert [str(f()) for f in (TransportType.stdio, TransportType.sse, TransportType.http)] == ["stdio", "sse", "http"]
    assert repr(TransportType.sse()) == "TransportType(sse)"


@pytest.mark.parametrize("cls", [TransportType, McpServerConfig, corvane.McpServerState])
def test_no_public_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_builders_apply_to_every_transport():
    # Fields a transport does not use are stored and ignored (args reach the child only
    # on stdio; tests/test_mcp_stdio.py checks what the child receives).
    for make in (McpServerConfig.sse, McpServerConfig.http):
        cfg = make("s", "http://h").with_arg("a").with_args(("b",)).with_env_var("K", "V").with_bearer_token("t")
        assert repr(cfg.with_timeout_secs(0)) == repr(make("s", "http://h"))


@pytest.mark.parametrize(
    "call, exc, fragment",
    [
        (lambda c: c.with_args("abc"), TypeError, "argument 'args'"),
        (lambda c: c.with_args([1]), TypeError, "argument 'args'"),
        (lambda c: c.with_timeout_secs(-1), OverflowError, "secs"),
        (lambda c: c.with_timeout_secs(2**64), OverflowError, "secs"),
        (lambda c: c.with_timeout_secs(1.5), TypeError, "secs"),
        (lambda c: c.with_arg(3), TypeError, "argument 'arg'"),
        (lambda c: c.with_env_var("k", None), TypeError, "value"),
    ],
)
def test_builder_argument_errors(call, exc, fragment):
    with pytest.raises(exc, match=fragment):
        call(McpServerConfig.stdio("fs", "x"))


def test_with_args_refuses_a_str_with_the_list_message():
    with pytest.raises(TypeError, match="str cannot be extracted to a list"):
        McpServerConfig.stdio("fs", "x").with_args("abc")


def test_mcp_config_lookup_and_order():
    a = McpServerConfig.stdio("fs", "x")
    b = McpServerConfig.http("git", "http://h")
    empty = McpConfig()
    assert repr(empty) == "McpConfig(servers=[])" and empty.server_names() == []
    cfg = empty.with_server(a).with_server(b).with_server(a.with_arg("second"))
    assert cfg.server_names() == ["fs", "git", "fs"]
    assert repr(cfg) == 'McpConfig(servers=["fs", "git", "fs"])'
    assert empty.server_names() == []  # with_server copies
    found = cfg.get_server("fs")
    assert repr(found) == repr(a)
    assert cfg.get_server("FS") is None and cfg.get_server("nope") is None
    assert str(cfg.get_server("git").transport) == "http"


def test_mcp_config_repr_escapes_quotes_and_backslashes():
    cfg = McpConfig().with_server(McpServerConfig.stdio('a"b\\c', "x"))
    assert repr(cfg) == 'McpConfig(servers=["a\\"b\\\\c"])'


def test_mcp_config_with_server_checks_type():
    with pytest.raises(TypeError, match="argument 'config'"):
        McpConfig().with_server("fs")


@pytest.mark.parametrize("cls", SERVER_CLASSES)
def test_server_surface_before_connect(cls):
    s = cls(McpServerConfig.stdio("fs", "x"))
    assert s.name == "fs"
    assert repr(s) == f"{cls.__name__}(name='fs', state=disconnected)"
    st = s.state
    assert (str(st), repr(st)) == ("disconnected", "McpServerState(disconnected)")
    assert (st.is_disconnected, st.is_connecting, st.is_connected, st.is_failed) == (True, False, False, False)

    async def body():
        with pytest.raises(RuntimeError, match="^Server disconnected$"):
            await s.list_tools()
        assert await s.disconnect() is None
        assert await s.disconnect() is None
        assert s.state.is_disconnected
        with pytest.raises(RuntimeError, match="^Server disconnected$"):
            await s.list_tools()

    run(body())


@pytest.mark.parametrize("cls", SERVER_CLASSES)
def test_server_constructor_checks_type(cls):
    with pytest.raises(TypeError, match="argument 'config'"):
        cls("fs")


@pytest.mark.parametrize(
    "cls, config, message",
    [
        (McpStdioServer, McpServerConfig.http("h", "http://127.0.0.1:9"), "Connection failed: No command specified"),
        (McpHttpServer, McpServerConfig.stdio("s", "x"), "Connection failed: No URL specified"),
        (McpSseServer, McpServerConfig.stdio("s", "x"), "Connection failed: No URL specified"),
    ],
)
def test_config_of_the_wrong_transport_fails_at_connect(cls, config, message):
    s = cls(config)

    async def body():
        with pytest.raises(RuntimeError) as e:
            await s.connect()
        assert str(e.value) == message
        assert s.state.is_failed and repr(s).endswith("state=failed)")
        await s.disconnect()
        assert s.state.is_disconnected

    run(body())


@pytest.mark.parametrize("cls", SERVER_CLASSES)
@pytest.mark.parametrize("method", ["connect", "list_tools", "disconnect"])
def test_async_methods_need_a_running_loop(cls, method):
    s = cls(McpServerConfig.stdio("fs", "x"))
    with pytest.raises(RuntimeError):
        getattr(s, method)()
    assert s.state.is_disconnected  # nothing was started


def test_server_classes_are_final():
    for cls in SERVER_CLASSES:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_config_copied_into_server():
    cfg = McpServerConfig.stdio("fs", sys.executable)
    s = McpStdioServer(cfg)
    del cfg
    assert s.name == "fs"
