"""Tools from Python callables: registry, executor, results and their texts."""
import json
import sys
import threading

import pytest

import corvane

ADD_SCHEMA = {
    "type": "object",
    "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}},
    "required": ["a", "b"],
}


def add(args):
    return {"sum": args["a"] + args["b"]}


@pytest.fixture
def registry():
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("add", "Add two numbers", ADD_SCHEMA, add))
    return reg


def test_create_tool_fields_and_direct_execute():
    calls = []

    def f(args):
        calls.append(args)
        raise KeyError("direct")

    t = corvane.create_tool("t", "desc", {"type": "object"}, f, requires_confirmation=True)
    assert (t.name, t.description, t.requires_confirmation) == ("t", "desc", True)
    assert repr(t) == "PyTool(name='t', description='desc')"
    p = t.parameters
    p["x"] = 1
    assert t.parameters == {"type": "object"}  # a fresh dict each time
    arg = {"k": 1}
    with pytest.raises(KeyError, match="direct"):  # exceptions propagate unchanged
        t.execute(arg)
    assert calls[0] is arg
    assert corvane.create_tool("u", "", {}, 5).requires_confirmation is False


@pytest.mark.parametrize(
    "kwargs,name",
    [
        (dict(name=1, description="", parameters={}, func=add), "name"),
        (dict(name="a", description=None, parameters={}, func=add), "description"),
        (dict(name="a", description="", parameters=[], func=add), "parameters"),
        (dict(name="a", description="", parameters={}, func=add, requires_confirmation=1), "requires_confirmation"),
    ],
)
def test_create_tool_argument_errors(kwargs, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        corvane.create_tool(**kwargs)


def test_registry_replace_unregister_and_listing(registry):
    registry.register(corvane.create_tool("add", "second", {}, add))
    registry.register(corvane.create_tool("get_weather", "Get weather", {
        "type": "object", "properties": {"location": {"type": "string"}},
        "required": ["location", 5], "additionalProperties": False,
    }, add))
    assert len(registry) == 2 and not registry.is_empty()
    assert sorted(registry.names()) == ["add", "get_weather"]
    assert repr(registry) in ('ToolRegistry(tools=["add", "get_weather"])', 'ToolRegistry(tools=["get_weather", "add"])')
    defs = {d["function"]["name"]: d for d in registry.definitions()}
    assert defs["get_weather"] == {"type": "function", "function": {
        "name": "get_weather", "description": "Get weather",
        "parameters": {"type": "object", "properties": {"location": {"type": "string"}}, "required": ["location"]}}}
    assert list(defs["get_weather"]) == ["type", "function"]
    assert list(defs["get_weather"]["function"]) == ["name", "description", "parameters"]
    assert defs["add"]["function"]["description"] == "second"
    assert registry.unregister("add") is True
    assert registry.unregister("add") is False
    assert registry.contains("get_weather") and not registry.contains("add")
    with pytest.raises(TypeError, match="argument 'tool'"):
        registry.register({"name": "x"})
    assert repr(corvane.ToolRegistry()) == "ToolRegistry(tools=[])"


@pytest.mark.parametrize(
    "schema,parameters",
    [
        ({"type": "array"}, {"type": "object", "properties": {}}),
        ({"properties": 5, "required": [1, 2]}, {"type": "object", "properties": {}, "required": []}),
        ({"properties": {"b": {}, "a": {"enum": [1]}}, "required": "a", "$defs": {}},
         {"type": "object", "properties": {"a": {"enum": [1]}, "b": {}}}),
    ],
)
def test_definition_parameters(schema, parameters):
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("t", "", schema, add))
    assert reg.definitions()[0]["function"]["parameters"] == parameters


def test_execute_success_and_result_object(registry):
    ex = corvane.ToolExecutor(registry)
    r = ex.execute("add", {"a": 1, "b": 2})
    assert r and r.success and r.error is None
    assert r.result == {"sum": 3} and r.result is r.result
    assert isinstance(r.execution_time_ms, int)
    assert r.tool_call_id == "" and r.name == "add"
    assert r.to_message_content() == '{"sum":3}'
    assert repr(r) == "ToolResult(name='add', success=True)"
    r = ex.execute_with_id("call_9", "add", {"a": 1, "b": 2})
    assert r.tool_call_id == "call_9"


@pytest.mark.parametrize(
    "func,error",
    [
        (lambda a: (_ for _ in ()).throw(ValueError("bad")), "Tool execution failed: ValueError: bad"),
        (lambda a: 1 / 0, "Tool execution failed: ZeroDivisionError: division by zero"),
        (lambda: 1, "Tool execution failed: TypeError: <lambda>() takes 0 positional arguments but 1 was given"),
        (5, "Tool execution failed: TypeError: 'int' object is not callable"),
        (lambda a: {1: 2}, "Failed to convert result: "),
        (lambda a: (_ for _ in ()).throw(ValueError('say "hi"\\\n')), 'Tool execution failed: ValueError: say "hi"\\\n'),
    ],
)
def test_tool_failures(func, error):
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("t", "", {}, func))
    r = corvane.ToolExecutor(reg).execute("t", {})
    assert not r and r.success is False and r.result is None
    assert r.error.startswith(error)
    assert isinstance(r.execution_time_ms, int)
    # The error text is escaped, so the content is always JSON.
    assert json.loads(r.to_message_content()) == {"error": r.error}


def test_exception_whose_str_fails():
    class Weird(Exception):
        def __str__(self):
            raise RuntimeError("no")

    def f(a):
        raise Weird()

    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("t", "", {}, f))
    err = corvane.ToolExecutor(reg).execute("t", {}).error
    assert err == "Tool execution failed: test_exception_whose_str_fails.<locals>.Weird: <exception str() failed>"


def test_unknown_tool_and_invalid_arguments():
    calls = []
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("t", "", {"type": "object", "required": ["a"]}, lambda a: calls.append(a)))
    r = corvane.ToolExecutor(reg).execute("missing", {})
    assert (r.success, r.error, r.execution_time_ms, r.tool_call_id) == (False, "Tool 'missing' not found", None, "")
    assert r.to_message_content() == '{"error": "Tool \'missing\' not found"}'
    assert repr(r) == "ToolResult(name='missing', success=False, error=\"Tool 'missing' not found\")"
    r = corvane.ToolExecutor(reg).execute("t", {})
    assert r.error == "Invalid arguments: missing required property 'a'" and r.execution_time_ms is None
    assert calls == []
    r = corvane.ToolExecutor(reg, validate_args=False).execute("t", {})
    assert r.success and r.result is None and r.to_message_content() == "null"
    assert calls == [{}]
    assert repr(corvane.ToolExecutor(reg, validate_args=False)) == "ToolExecutor(validate_args=false)"
    assert repr(corvane.ToolExecutor(reg)) == "ToolExecutor(validate_args=true)"


def test_executor_copies_registry(registry):
    ex = corvane.ToolExecutor(registry)
    registry.register(corvane.create_tool("later", "", {}, add))
    assert registry.contains("later") and not ex.has_tool("later")
    registry.unregister("add")
    assert ex.execute("add", {"a": 1, "b": 1}).result == {"sum": 2}  # still held by the executor
    with pytest.raises(TypeError, match="argument 'registry'"):
        corvane.ToolExecutor({})
    with pytest.raises(TypeError, match="argument 'validate_args'"):
        corvane.ToolExecutor(registry, validate_args="yes")


def call(id="c1", name="add", arguments='{"a": 1, "b": 2}'):
    return {"id": id, "function": {"name": name, "arguments": arguments}}


@pytest.mark.parametrize(
    "tool_call,exc,text",
    [
        ({"function": {}}, KeyError, "Missing 'id'"),
        ({"id": "c1"}, KeyError, "Missing 'function'"),
        ({"id": "c1", "function": {"arguments": "{}"}}, KeyError, "Missing 'function.name'"),
        ({"id": "c1", "function": {"name": "add"}}, KeyError, "Missing 'function.arguments'"),
        ({"id": 1, "function": {}}, TypeError, "argument 'id'"),
        ({"id": "c1", "function": "x"}, TypeError, "argument 'function'"),
        (call(arguments="{bad"), ValueError, "Failed to parse arguments JSON: "),
        (call(arguments=5), TypeError, "argument 'arguments'"),
        ([], TypeError, "argument 'tool_call'"),
    ],
)
def test_execute_call_errors(registry, tool_call, exc, text):
    with pytest.raises(exc) as e:
        corvane.ToolExecutor(registry).execute_call(tool_call)
    got = e.value.args[0] if exc is KeyError else str(e.value)
    assert got.startswith(text)


def test_execute_call_and_calls(registry):
    seen = []
    registry.register(corvane.create_tool("log", "", {}, lambda a: seen.append(a) or "ok"))
    ex = corvane.ToolExecutor(registry)
    r = ex.execute_call(call(arguments='{"a": 2, "b": "x"}'))
    assert r.tool_call_id == "c1" and r.error == "Invalid arguments: at 'b': expected type 'integer', got 'string'"
    out = ex.execute_calls([call("1"), call("2", "log", '{"n": 1}'), call("3", "nope", "{}")])
    assert [(r.tool_call_id, r.success) for r in out] == [("1", True), ("2", True), ("3", False)]
    assert out[1].to_message_content() == '"ok"'
    seen.clear()
    with pytest.raises(TypeError):
        ex.execute_calls([call("1", "log", "{}"), 5])
    assert seen == [{}]  # the first call ran before the failure
    with pytest.raises(TypeError, match="argument 'tool_calls'"):
        ex.execute_calls(call())


def test_result_content_kinds():
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("f", "", {}, lambda a: {"b": 1.0, "a": [None, True, "é"]}))
    reg.register(corvane.create_tool("o", "", {}, lambda a: object))  # unknown kinds become str()
    ex = corvane.ToolExecutor(reg)
    assert ex.execute("f", {}).to_message_content() == '{"a":[null,true,"é"],"b":1.0}'
    assert json.loads(ex.execute("o", {}).to_message_content()) == str(object)


def test_many_threads_share_one_registry_and_executor():
    lock = threading.Lock()
    count = [0]

    def bump(args):
        with lock:
            count[0] += 1
        return args["i"]

    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("bump", "", {"type": "object", "required": ["i"]}, bump))
    ex = corvane.ToolExecutor(reg)
    errors = []

    def worker(k):
        try:
            for i in range(200):
                r = ex.execute("bump", {"i": i})
                assert r.result == i
                reg.register(corvane.create_tool(f"t{k}", "", {}, bump))
                reg.names()
                reg.unregister(f"t{k}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert errors == []
    assert count[0] == 1600
    assert reg.names() == ["bump"]
