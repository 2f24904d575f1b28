"""The agent's spans, seen through a test receiver installed on the library's log
facility (a ctypes probe; the library itself installs none), and prompt capture."""

import asyncio
import ctypes
import json

import pytest

import corvane
from support.gateway import Reply, completion

_lib = ctypes.PyDLL(corvane.__file__)


def _probe(name):
    fn = getattr(_lib, f"corvane_probe_{name}")
    fn.restype = ctypes.py_object
    fn.argtypes = [ctypes.py_object]
    return fn


_capture = _probe("log_capture")
_take = _probe("log_take")
TARGET = "corvane::agents::tool_calling"


@pytest.fixture
def spans(monkeypatch):
    monkeypatch.delenv("CORVANE_OTEL_CAPTURE_PROMPTS", raising=False)
    _capture(True)
    _take(None)
    yield lambda: _take(None)
    _capture(False)


def run_agent(gw, task="go", reg=None, **kw):
    client = corvane.AsyncBraskClient(api_key="k", base_url=gw.url, default_model="dm")
    agent = corvane.ToolCallingAgent(client, reg or corvane.ToolRegistry(), **kw)

    async def main():
        return await agent.run(task)

    return asyncio.run(main())


def fields(span):
    return dict(span["fields"])


def test_spans_of_a_tool_step_and_an_answer(gw, spans):
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("t", "", {}, lambda a: "result!"))
    gw.push(Reply.json(completion(None, tool_calls=[
        {"id": "c1", "type": "function", "function": {"name": "t", "arguments": "{}"}}])),
        Reply.json(completion("fin", usage=False, finish_reason=None)))
    cfg = corvane.AgentConfig("spanner").with_temperature(0.5).with_max_tokens(10)
    assert run_agent(gw, reg=reg, config=cfg) == "fin"
    got = spans()
    assert [s["name"] for s in got] == ["agent.step", "gen_ai.completion", "mcp.tool_call",
                                        "agent.step", "gen_ai.completion"]
    assert all(s["target"] == TARGET and s["level"] == "INFO" and s["closed"] for s in got)
    step0, llm0, tool, step1, llm1 = got
    assert step0["fields"] == [("agent.name", "spanner"), ("agent.step.number", 0), ("gen_ai.request.model", "")]
    assert fields(step1)["agent.step.number"] == 1
    assert llm0["parent"] == step0["id"] and tool["parent"] == step0["id"] and llm1["parent"] == step1["id"]
    assert llm0["fields"] == [
        ("gen_ai.system", "orbenai"), ("gen_ai.request.model", "dm"), ("gen_ai.request.message_count", 1),
        ("gen_ai.request.temperature", 0.5), ("gen_ai.request.max_tokens", 10),
        ("gen_ai.usage.input_tokens", 3), ("gen_ai.usage.output_tokens", 2), ("gen_ai.usage.total_tokens", 5),
        ("gen_ai.response.finish_reasons", "stop"),
    ]
    # Without usage there are no token attributes; an absent finish reason is "".
    f1 = fields(llm1)
    assert "gen_ai.usage.input_tokens" not in f1 and f1["gen_ai.response.finish_reasons"] == ""
    assert f1["gen_ai.request.message_count"] == 3
    ft = fields(tool)
    assert (ft["mcp.tool.name"], ft["mcp.tool.call_id"]) == ("t", "c1")
    assert ft["mcp.tool.result_size_bytes"] == len('"result!"') and ft["mcp.tool.duration_ms"] >= 0
    assert "gen_ai.prompts" not in fields(llm0)


@pytest.mark.parametrize("value, on", [
    ("1", True), ("on", True), ("yes", True), ("true", True), ("TRUE", True), ("On", True), ("YeS", True),
    ("y", False), ("0", False), ("", False), ("truee", False), (" true", False),
])
def test_prompt_capture_switch(gw, spans, monkeypatch, value, on):
    monkeypatch.setenv("CORVANE_OTEL_CAPTURE_PROMPTS", value)
    gw.push(Reply.json(completion("answer")))
    run_agent(gw, system_prompt="sys")
    f = fields(spans()[1])
    if on:
        assert json.loads(f["gen_ai.prompts"]) == [{"content": "sys", "role": "system"},
                                                   {"content": "go", "role": "user"}]
        assert f["gen_ai.prompts"] == '[{"content":"sys","role":"system"},{"content":"go","role":"user"}]'
        assert f["gen_ai.completion.content"] == "answer"
    else:
        assert "gen_ai.prompts" not in f and "gen_ai.completion.content" not in f


def test_capture_read_at_every_use(gw, spans, monkeypatch):
    gw.push(Reply.json(completion("a")), Reply.json(completion("b")))
    monkeypatch.setenv("CORVANE_OTEL_CAPTURE_PROMPTS", "yes")
    run_agent(gw)
    monkeypatch.setenv("CORVANE_OTEL_CAPTURE_PROMPTS", "no")
    run_agent(gw)
    first, second = [s for s in spans() if s["name"] == "gen_ai.completion"]
    assert "gen_ai.prompts" in fields(first) and "gen_ai.prompts" not in fields(second)


@pytest.mark.parametrize("content, kept", [
    ("a" * 4096, "a" * 4096 + "!"),      # at the limit: unchanged
    ("a" * 5000, "a" * 4096),
    ("a" * 4095 + "é" * 10, "a" * 4095),  # byte 4096 inside a character: cut before it
    ("€" * 2000, "€" * 1365),             # 3-byte characters: 4095 bytes kept
])
def test_capture_truncation(gw, spans, monkeypatch, content, kept):
    monkeypatch.setenv("CORVANE_OTEL_CAPTURE_PROMPTS", "1")
    gw.push(Reply.json(completion(content)))
    run_agent(gw)
    got = fields(spans()[1])["gen_ai.completion.content"]
    if kept.endswith("!"):
        assert got == content
    else:
        assert got == kept + "\u2026[truncated]"


def test_no_receiver_records_nothing(gw):
    _capture(True)
    _capture(False)
    gw.push(Reply.json(completion("x")))
    run_agent(gw)
    assert _take(None) == []
