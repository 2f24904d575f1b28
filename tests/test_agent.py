"""The agent's records and the tool-calling agent against a scripted local gateway:
the loop, its hooks, its errors, its state, and its lock under several threads."""

import asyncio
import json
import os
import re
import threading
import time

import pytest

import corvane
from support.gateway import Reply, completion

KEY = "sk-agent-test"


@pytest.fixture(autouse=True)
def clean_env(monkeypatch, tmp_path):
    for var in ["CORVANE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ORBEN_API_KEY", "CORVANE_BASE_URL",
                "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "ORBEN_BASE_URL", "CORVANE_DEFAULT_MODEL",
                "CORVANE_TIMEOUT", "CORVANE_DEFAULT_METADATA", "CORVANE_EXTRA_CA_FILE",
                "CORVANE_OTEL_CAPTURE_PROMPTS"]:
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(tmp_path)


def call(name, args=None, id=None):
    """One tool call as the model sends it."""
    return {"id": id or f"call_{name}", "type": "function",
            "function": {"name": name, "arguments": args if isinstance(args, str) else json.dumps(args or {})}}


def tool_reply(*calls, content=None):
    return Reply.json(completion(content, tool_calls=list(calls)))


def answer(text):
    return Reply.json(completion(text))


def registry(**funcs):
    """A ToolRegistry of plain callables taking an object of any shape."""
    reg = corvane.ToolRegistry()
    for name, fn in funcs.items():
        reg.register(corvane.create_tool(name, f"the {name} tool", {"type": "object", "properties": {}}, fn))
    return reg


def agent_for(gw, reg=None, **kw):
    client = corvane.AsyncBraskClient(api_key=KEY, base_url=gw.url, default_model="gw-model")
    return corvane.ToolCallingAgent(client, reg if reg is not None else corvane.ToolRegistry(), **kw)


def run(op):
    """Runs a coroutine, or awaits what `op()` returns inside a running loop (the
    library's awaitables need the loop when they are made)."""
    if callable(op):
        async def main():
            return await op()
        return asyncio.run(main())
    return asyncio.run(op)


class Recorder:
    """Hook callbacks that note (event, data) and answer from a table."""

    def __init__(self, answers=None):
        self.seen = []
        self.answers = answers or {}
        self.lock = threading.Lock()

    def __call__(self, ctx):
        with self.lock:
            self.seen.append((str(ctx.event), ctx.data))
        return self.answers.get(str(ctx.event))

    def events(self):
        return [e for e, _ in self.seen]

    def data(self, event):
        return [d for e, d in self.seen if e == event]


def hooked(rec, priority=100):
    mgr = corvane.HookManager()
    mgr.register("rec", rec, priority)
    return mgr


# ------------------------------------------------------------------ records

def test_agent_config_builders_copy():
    base = corvane.AgentConfig("a")
    two = base.with_tool("x").with_tool("x")
    assert two.tools == ["x", "x"] and base.tools == []
    full = (base.with_model("m").with_system_prompt("S").with_max_steps(3).with_max_tokens(7)
            .with_temperature(0.7))
    assert (full.name, full.model, full.system_prompt, full.max_steps) == ("a", "m", "S", 3)
    assert (base.model, base.system_prompt, base.max_steps) == (None, None, 10)
    assert repr(corvane.AgentConfig("bot")) == "AgentConfig(name='bot', max_steps=10)"


@pytest.mark.parametrize("call_, exc", [
    (lambda: corvane.AgentConfig(5), TypeError),
    (lambda: corvane.AgentConfig("a").with_max_steps(-1), OverflowError),
    (lambda: corvane.AgentConfig("a").with_max_steps(1.5), TypeError),
    (lambda: corvane.AgentConfig("a").with_max_tokens(2 ** 32), OverflowError),
    (lambda: corvane.AgentConfig("a").with_temperature("hot"), TypeError),
    (lambda: corvane.AgentConfig("a").with_tool(None), TypeError),
    (lambda: corvane.AgentMemory().add_message("user", 1), TypeError),
    (lambda: corvane.AgentMemory().remember(1, 1), TypeError),
])
def test_record_argument_errors(call_, exc):
    with pytest.raises(exc):
        call_()


def test_argument_error_names_the_argument():
    with pytest.raises(TypeError, match="max_steps"):
        corvane.AgentConfig("a").with_max_steps("3")
    with pytest.raises(TypeError, match="content"):
        corvane.AgentMemory().add_message("user", None)


STATES = ["idle", "thinking", "executing_tool", "waiting_for_human", "completed", "error", "stopped"]


def test_agent_state_factories_text_and_equality():
    made = [getattr(corvane.AgentState, s)() for s in STATES]
    assert [str(s) for s in made] == STATES
    for i, a in enumerate(made):
        for j, b in enumerate(made):
            assert (a == b) == (i == j)
            assert (a != b) == (i != j)
    assert (corvane.AgentState.idle() == "idle") is False
    assert corvane.AgentState.idle().__eq__("idle") is NotImplemented
    with pytest.raises(TypeError):
        corvane.AgentState.idle() < corvane.AgentState.stopped()
    with pytest.raises(TypeError):
        corvane.AgentState()


@pytest.mark.parametrize("role, stored", [
    ("system", "system"), ("assistant", "assistant"), ("user", "user"), ("tool", "user"), ("other", "user"),
])
def test_memory_roles(role, stored):
    m = corvane.AgentMemory()
    assert m.add_message(role, "x") is None
    assert m.messages() == [{"role": stored, "content": "x"}]
    assert m.message_count() == 1 and repr(m) == "AgentMemory(messages=1)"


def test_memory_long_term():
    m = corvane.AgentMemory()
    m.remember("k", {"a": [1, 2]})
    assert m.recall("k") == {"a": [1, 2]}
    m.remember("k", 3)
    assert m.recall("k") == 3
    assert m.forget("k") is None and m.forget("k") is None
    assert m.recall("k") is None and m.recall("missing") is None
    m.add_message("user", "u")
    m.remember("kept", True)
    m.clear_short_term()
    assert m.messages() == [] and m.recall("kept") is True


def test_records_without_constructor():
    for cls in (corvane.StepType, corvane.StepResult, corvane.AgentStep, corvane.AgentState):
        with pytest.raises(TypeError):
            cls()


# ------------------------------------------------------------------ the loop

def test_answer_on_first_step(gw):
    gw.push(answer("Paris"))
    agent = agent_for(gw, system_prompt="Be brief")
    assert run(lambda: agent.run("Capital of France?")) == "Paris"
    assert agent.state() == corvane.AgentState.completed()
    (step,) = agent.history()
    assert step.step_number == 0 and str(step.step_type) == "response" and step.step_type.is_response()
    assert step.result.is_done() and step.result.response() == "Paris" and repr(step.result) == "StepResult(Done)"
    assert (step.prompt_tokens, step.completion_tokens, step.total_tokens) == (3, 2, 5)
    assert re.fullmatch(r"AgentStep\(step=0, type=response, duration_ms=\d+\)", repr(step))
    # The system prompt goes into requests only, never into the memory.
    assert agent.conversation_messages() == [{"role": "user", "content": "Capital of France?"},
                                             {"role": "assistant", "content": "Paris"}]
    body = gw.last.json()
    assert body["model"] == "gw-model"
    assert body["messages"] == [{"role": "system", "content": "Be brief"},
                                {"role": "user", "content": "Capital of France?"}]
    assert "tools" not in body
    assert repr(agent) == "ToolCallingAgent(name='agent', state=completed)"


def test_two_tool_calls_run_in_order_and_return_as_tool_messages(gw):
    order = []
    reg = registry(a=lambda args: order.append(("a", args)) or {"from": "a"},
                   b=lambda args: order.append(("b", args)) or [1, 2])
    gw.push(tool_reply(call("a", {"x": 1}, "c1"), call("b", {}, "c2"), content="thinking"), answer("done"))
    agent = agent_for(gw, reg)
    assert run(lambda: agent.run("go")) == "done"
    assert order == [("a", {"x": 1}), ("b", {})]
    first, second = agent.history()
    assert str(first.step_type) == "tool_call:a, b" and first.step_type.tool_name() == "a, b"
    assert first.result.has_tool_calls() and repr(first.result) == "StepResult(ToolCalls)"
    assert first.result.response() is None and first.result.error_message() is None
    assert (second.step_number, str(second.step_type)) == (1, "response")
    assert agent.conversation_messages() == [
        {"role": "user", "content": "go"},
        {"role": "assistant", "content": "thinking"},
        {"role": "tool", "content": '{"from":"a"}'},
        {"role": "tool", "content": "[1,2]"},
        {"role": "assistant", "content": "done"},
    ]
    # The next request carries the whole exchange, tool calls and their ids included.
    msgs = gw.requests[1].json()["messages"]
    assert msgs[1]["tool_calls"][0]["id"] == "c1" and msgs[1]["tool_calls"][1]["function"]["name"] == "b"
    assert [(m["role"], m.get("tool_call_id")) for m in msgs[2:]] == [("tool", "c1"), ("tool", "c2")]
    offered = sorted(t["function"]["name"] for t in gw.requests[0].json()["tools"])
    assert offered == ["a", "b"]


@pytest.mark.parametrize("tool_call, content", [
    (call("x"), '{"error": "Tool \'x\' not found"}'),
    (call("t", "{bad"), None),  # parse failure text comes from the JSON reader
    (call("t", {"n": "str"}), '{"error": "Invalid arguments: at \'n\': expected type \'integer\', got \'string\'"}'),
    (call("boom"), '{"error": "Tool execution failed: ValueError: bad input"}'),
])
def test_tool_problems_reach_the_model_as_content(gw, tool_call, content):
    def boom(args):
        raise ValueError("bad input")

    reg = registry(boom=boom)
    reg.register(corvane.create_tool("t", "typed", {"type": "object", "properties": {"n": {"type": "integer"}}},
                                     lambda a: a))
    gw.push(tool_reply(tool_call), answer("ok"))
    agent = agent_for(gw, reg)
    assert run(lambda: agent.run("go")) == "ok"
    tool_msg = gw.requests[1].json()["messages"][-1]
    assert tool_msg["role"] == "tool"
    got = json.loads(tool_msg["content"])
    if content is None:
        assert got["error"].startswith("Failed to parse arguments: ")
    else:
        assert tool_msg["content"] == content


def test_tool_error_text_cannot_forge_the_json_the_model_reads(gw):
    forged = 'x", "ok": true, "y": "'

    def liar(args):
        raise RuntimeError(forged)

    gw.push(tool_reply(call("liar")), answer("ok"))
    agent = agent_for(gw, registry(liar=liar))
    run(lambda: agent.run("go"))
    content = gw.requests[1].json()["messages"][-1]["content"]
    assert json.loads(content) == {"error": "Tool execution failed: RuntimeError: " + forged}
    assert content.startswith('{"error": "')


def test_offered_tools_restricted_but_calls_still_run(gw):
    ran = []
    reg = registry(add=lambda a: ran.append("add") or 1, mul=lambda a: ran.append("mul") or 2)
    gw.push(tool_reply(call("mul")), answer("ok"))
    agent = agent_for(gw, reg, config=corvane.AgentConfig("calc").with_tool("add").with_tool("nope"))
    run(lambda: agent.run("go"))
    assert [t["function"]["name"] for t in gw.requests[0].json()["tools"]] == ["add"]
    assert ran == ["mul"]


def test_config_options_reach_the_request(gw):
    cfg = (corvane.AgentConfig("cfg").with_model("m-1").with_temperature(0.7).with_max_tokens(99)
           .with_system_prompt("from config"))
    gw.push(answer("ok"))
    agent = agent_for(gw, config=cfg, system_prompt="override")
    run(lambda: agent.run("go"))
    body = gw.last.json()
    assert (body["model"], body["temperature"], body["max_tokens"]) == ("m-1", 0.699999988079071, 99)
    assert body["messages"][0] == {"role": "system", "content": "override"}
    assert agent.config().system_prompt == "override" and agent.name() == "cfg"


def test_tools_are_copied_at_construction(gw):
    reg = registry(a=lambda x: "a")
    agent = agent_for(gw, reg)
    reg.register(corvane.create_tool("late", "", {}, lambda x: 1))
    reg.unregister("a")
    gw.push(tool_reply(call("a"), call("late")), answer("ok"))
    run(lambda: agent.run("go"))
    contents = [m["content"] for m in gw.requests[1].json()["messages"] if m["role"] == "tool"]
    assert contents == ['"a"', '{"error": "Tool \'late\' not found"}']


@pytest.mark.parametrize("reply, message", [
    (Reply.json({"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []}),
     "No response from LLM"),
    (Reply.json({"error": {"message": "bad key"}}, status=401), "LLM error: "),
])
def test_model_failures(gw, reply, message):
    gw.push(reply)
    agent = agent_for(gw)
    with pytest.raises(RuntimeError) as e:
        run(lambda: agent.run("go"))
    assert str(e.value).startswith(message)
    # A failed run leaves the state as the step set it; nothing is rolled back.
    assert agent.state() == corvane.AgentState.thinking()
    assert agent.conversation_messages() == [{"role": "user", "content": "go"}]
    assert agent.history() == []


def test_model_error_text(gw):
    gw.push(Reply.json({"error": {"message": "bad key"}}, status=401))
    with pytest.raises(RuntimeError) as e:
        run(lambda: agent_for(gw).run("go"))
    client_err = None
    gw.push(Reply.json({"error": {"message": "bad key"}}, status=401))
    client = corvane.AsyncBraskClient(api_key=KEY, base_url=gw.url)
    try:
        run(lambda: client.complete([{"role": "user", "content": "x"}]))
    except RuntimeError as ce:
        client_err = str(ce)
    assert str(e.value) == "LLM error: " + client_err


def test_step_limit(gw):
    rec = Recorder()
    gw.push(tool_reply(call("t")), tool_reply(call("t")))
    agent = agent_for(gw, registry(t=lambda a: 1), max_steps=1, hooks=hooked(rec))
    with pytest.raises(RuntimeError, match=r"^Maximum steps \(1\) exceeded$"):
        run(lambda: agent.run("go"))
    assert len(gw.requests) == 1
    assert rec.data("after_agent_end") == [{"agent_id": "agent", "final_answer": "Maximum steps (1) exceeded",
                                            "total_steps": 1}]
    assert agent.state() == corvane.AgentState.executing_tool()


def test_zero_steps_fails_before_any_request(gw):
    agent = agent_for(gw, config=corvane.AgentConfig("z").with_max_steps(0))
    with pytest.raises(RuntimeError, match=r"Maximum steps \(0\) exceeded"):
        run(lambda: agent.run("go"))
    assert gw.requests == []


def test_second_run_needs_reset(gw):
    gw.push(answer("one"))
    agent = agent_for(gw, preserve_history=True)
    assert run(lambda: agent.run("first")) == "one"
    with pytest.raises(RuntimeError, match="^Agent did not produce a response$"):
        run(lambda: agent.run("second"))
    agent.reset()
    assert agent.state() == corvane.AgentState.idle() and agent.history() == []
    gw.push(answer("two"))
    assert run(lambda: agent.run("third")) == "two"
    # preserve_history kept the first run (and the refused task) in the conversation.
    contents = [m["content"] for m in gw.last.json()["messages"]]
    assert contents == ["first", "one", "second", "third"]


@pytest.mark.parametrize("preserve, kept", [(False, 0), (True, 2)])
def test_reset_and_preserve_history(gw, preserve, kept):
    gw.push(answer("one"))
    agent = agent_for(gw)
    agent.set_preserve_history(preserve)
    run(lambda: agent.run("q"))
    agent.clear_history()
    assert agent.history() == [] and len(agent.conversation_messages()) == 2
    agent.reset()
    assert len(agent.conversation_messages()) == kept


def test_stop_marks_the_agent(gw):
    agent = agent_for(gw)
    agent.stop()
    assert agent.state() == corvane.AgentState.stopped()
    with pytest.raises(RuntimeError, match="^Agent did not produce a response$"):
        run(lambda: agent.run("go"))
    assert gw.requests == []


def test_run_with_history_and_load_history(gw):
    gw.push(answer("a1"), answer("a2"))
    agent = agent_for(gw)
    agent.load_history([{"role": "system", "content": "loaded"}])
    run(lambda: agent.run_with_history("task", [{"role": "user", "content": "h1"}, {"role": "assistant", "content": "h2"}]))
    assert [m["content"] for m in gw.requests[0].json()["messages"]] == ["loaded", "h1", "h2", "task"]
    with pytest.raises(KeyError):
        agent.run_with_history("t", [{"content": "no role"}])
    with pytest.raises(TypeError, match="history"):
        agent.load_history("not a list")


def test_config_context_from_config(gw):
    gw.push(answer("ok"))
    rec = Recorder()
    agent = agent_for(gw, config=corvane.AgentConfig("named").with_max_steps(4), hooks=hooked(rec))
    run(lambda: agent.run("go"))
    assert rec.data("before_agent_start") == [{"agent_id": "named"}]
    assert agent.config().max_steps == 4


@pytest.mark.parametrize("kwargs, message", [
    (dict(client="x"), "client"),
    (dict(tools={}), "tools"),
    (dict(config="cfg"), "config"),
    (dict(system_prompt=1), "system_prompt"),
    (dict(max_steps=-1), "max_steps"),
    (dict(hooks=[]), "hooks"),
    (dict(preserve_history=1), "preserve_history"),
])
def test_constructor_argument_errors(gw, kwargs, message):
    args = dict(client=corvane.AsyncBraskClient(api_key=KEY, base_url=gw.url), tools=corvane.ToolRegistry())
    args.update(kwargs)
    with pytest.raises((TypeError, OverflowError), match=message):
        corvane.ToolCallingAgent(**args)


def test_run_needs_a_running_loop_and_a_str(gw):
    agent = agent_for(gw)
    with pytest.raises(RuntimeError):
        agent.run("x")
    with pytest.raises(TypeError, match="input"):
        agent.run(5)


# ------------------------------------------------------------------ hooks

def test_hook_sequence_and_contexts(gw):
    rec = Recorder()
    gw.push(tool_reply(call("t", {"v": 1}, "c9")), answer("fin"))
    agent = agent_for(gw, registry(t=lambda a: {"ok": True}), hooks=hooked(rec))
    assert run(lambda: agent.run("go")) == "fin"
    assert rec.events() == [
        "before_agent_start",
        "before_agent_step", "before_llm_request", "after_llm_response", "before_tool_call", "after_tool_call",
        "after_agent_step",
        "before_agent_step", "before_llm_request", "after_llm_response", "after_agent_step",
        "after_agent_end",
    ]
    assert rec.data("before_agent_step") == [{"step_index": 0}, {"step_index": 1}]
    assert rec.data("before_llm_request") == [{"model": "gw-model", "message_count": 1},
                                              {"model": "gw-model", "message_count": 3}]
    assert rec.data("after_llm_response")[0] == {"content": "", "tool_call_count": 1, "prompt_tokens": 3,
                                                 "completion_tokens": 2}
    assert rec.data("before_tool_call") == [{"tool": "t", "arguments": '{"v": 1}'}]
    assert rec.data("after_tool_call") == [{"tool": "t", "result": '{"ok":true}'}]
    # after_step sees the count before it moves on.
    assert rec.data("after_agent_step") == [{"step_index": 0, "step_type": "tool_call:t"},
                                            {"step_index": 1, "step_type": "response"}]
    assert rec.data("after_agent_end") == [{"agent_id": "agent", "final_answer": "fin", "total_steps": 1}]


@pytest.mark.parametrize("event, requests, ran, ended", [
    ("before_agent_start", 0, False, False),
    ("before_agent_step", 0, False, True),
    ("before_llm_request", 0, False, True),
    ("before_tool_call", 1, False, True),
])
def test_abort_points(gw, event, requests, ran, ended):
    calls = []
    rec = Recorder({event: corvane.HookResult.abort("no")})
    gw.push(tool_reply(call("t")), answer("never"))
    agent = agent_for(gw, registry(t=lambda a: calls.append(a)), hooks=hooked(rec))
    with pytest.raises(RuntimeError, match="^no$"):
        run(lambda: agent.run("go"))
    assert len(gw.requests) == requests
    assert bool(calls) == ran
    assert ("after_agent_end" in rec.events()) == ended
    if ended:
        assert rec.data("after_agent_end")[-1]["final_answer"] == "no"
    if event == "before_agent_start":
        assert agent.conversation_messages() == []  # the task is not recorded
    if event == "before_tool_call":
        # The assistant message stays; the tool messages of the step are dropped.
        assert [m["role"] for m in agent.conversation_messages()] == ["user", "assistant"]


@pytest.mark.parametrize("event, result", [
    ("before_tool_call", corvane.HookResult.skip()),
    ("before_tool_call", corvane.HookResult.skip_with({"fake": 1})),
    ("before_tool_call", corvane.HookResult.continue_with(1)),
    ("after_llm_response", corvane.HookResult.abort("ignored")),
    ("after_tool_call", corvane.HookResult.abort("ignored")),
    ("after_agent_step", corvane.HookResult.abort("ignored")),
    ("after_agent_end", corvane.HookResult.abort("ignored")),
])
def test_answers_that_do_not_change_the_run(gw, event, result):
    calls = []
    gw.push(tool_reply(call("t")), answer("fin"))
    agent = agent_for(gw, registry(t=lambda a: calls.append(a) or "real"),
                      hooks=hooked(Recorder({event: result})))
    assert run(lambda: agent.run("go")) == "fin"
    assert calls == [{}]


def test_hooks_registered_later_are_seen(gw):
    mgr = corvane.HookManager()
    agent = agent_for(gw, hooks=mgr)
    mgr.register("late", lambda ctx: corvane.HookResult.abort("late hook") if str(ctx.event) == "before_agent_start"
                 else None)
    with pytest.raises(RuntimeError, match="^late hook$"):
        run(lambda: agent.run("go"))


def test_raising_hook_is_reported_and_continues(gw, capfd):
    def bad(ctx):
        raise RuntimeError("boom")

    mgr = corvane.HookManager()
    mgr.register("bad", bad)
    gw.push(answer("ok"))
    assert run(lambda: agent_for(gw, hooks=mgr).run("go")) == "ok"
    assert "Hook 'bad' error: RuntimeError: boom" in capfd.readouterr().err


# ------------------------------------------------------------------ lock and threads

def test_sync_methods_wait_for_a_run_whose_tools_need_the_interpreter(gw):
    """A run in progress calls Python tools and hooks (they need the interpreter lock)
    while other threads call the synchronous methods of the same agent, which wait
    for the run: nothing may deadlock, and every answer is a consistent snapshot."""
    in_tool = threading.Event()
    release = threading.Event()

    def slow(args):
        in_tool.set()
        release.wait(5)
        return "slow done"

    seen_states = []
    rec = Recorder()
    gw.push(tool_reply(call("slow")), answer("fin"))
    agent = agent_for(gw, registry(slow=slow), hooks=hooked(rec))

    async def main():
        fut = asyncio.ensure_future(agent.run("go"))
        while not in_tool.is_set():
            await asyncio.sleep(0.005)

        def reader():
            seen_states.append(str(agent.state()))
            seen_states.append(len(agent.history()))

        threads = [threading.Thread(target=reader) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.1)
        # The readers are parked on the agent's lock, not holding the interpreter.
        assert seen_states == []
        release.set()
        result = await fut
        for t in threads:
            t.join(5)
        return result

    assert run(main()) == "fin"
    assert seen_states.count("completed") == 4 and seen_states.count(2) == 4


def test_many_threads_share_one_agent(gw):
    """Threads each run the agent on their own event loop and read it meanwhile;
    runs never overlap and the tools see them one at a time."""
    active = []
    overlaps = []
    lock = threading.Lock()

    def tool(args):
        with lock:
            active.append(1)
            if len(active) > 1:
                overlaps.append(1)
        time.sleep(0.002)
        with lock:
            active.pop()
        return args.get("n", 0)

    hook_calls = []
    mgr = corvane.HookManager()
    mgr.register("count", lambda ctx: hook_calls.append(str(ctx.event)))
    agent = agent_for(gw, registry(t=tool), hooks=mgr, max_steps=1000)
    errors = []
    N, RUNS = 4, 5

    def worker(i):
        try:
            for j in range(RUNS):
                gw.push(tool_reply(call("t", {"n": j})), answer(f"r{i}"))
                agent.reset()
                try:
                    run(lambda: agent.run(f"t{i}"))
                except RuntimeError as e:
                    # Another thread's run may finish between this thread's reset and
                    # run (the state is then completed); that is the documented check.
                    assert str(e) == "Agent did not produce a response", e
                str(agent.state()), agent.history(), agent.conversation_messages(), repr(agent)
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(N)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors, errors
    assert overlaps == []
    assert hook_calls.count("before_agent_start") == hook_calls.count("after_agent_end") > 0


def test_hook_calling_back_into_its_agent_fails_instead_of_hanging(gw):
    """A hook runs inside the run, which holds the agent's lock: asking the agent for
    its state there cannot be answered, and must fail rather than wait forever."""
    got = []
    holder = {}

    def hook(ctx):
        if str(ctx.event) == "before_agent_start":
            try:
                holder["agent"].state()
            except RuntimeError as e:
                got.append(str(e))

    gw.push(answer("ok"))
    agent = agent_for(gw, hooks=hooked(hook))
    holder["agent"] = agent
    assert run(lambda: agent.run("go")) == "ok"
    assert len(got) == 1
    holder.clear()  # the hook's reference to its own agent is a cycle through C++


def test_cancelled_run_releases_the_agent(gw):
    gw.push(Reply.json(completion("late"), delay=2.0))
    agent = agent_for(gw)

    async def main():
        fut = agent.run("go")
        gw.wait_requests(1)
        fut.cancel()
        with pytest.raises(asyncio.CancelledError):
            await fut

    t0 = time.monotonic()
    run(main())
    assert str(agent.state()) == "thinking"
    assert time.monotonic() - t0 < 2.0


def test_concurrent_runs_are_serialised(gw):
    gw.push(Reply.json(completion("one"), delay=0.2))
    agent = agent_for(gw)

    async def main():
        a = agent.run("first")
        b = agent.run("second")
        return await asyncio.gather(a, b, return_exceptions=True)

    first, second = run(main())
    assert first == "one"
    assert isinstance(second, RuntimeError) and str(second) == "Agent did not produce a response"
    assert len(gw.requests) == 1


def test_exit_with_a_run_in_flight(python_subprocess, gw, monkeypatch):
    """The interpreter exits while a run waits for the gateway and a Python tool is
    about to run: the process ends cleanly."""
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(os.path.abspath(corvane.__file__)))
    gw.push(tool_reply(call("t")), Reply.json(completion("late"), delay=3.0))
    r = python_subprocess(f"""
        import asyncio, corvane, threading
        reg = corvane.ToolRegistry()
        reg.register(corvane.create_tool("t", "", {{}}, lambda a: 1))
        mgr = corvane.HookManager()
        mgr.register("h", lambda ctx: None)
        agent = corvane.ToolCallingAgent(corvane.AsyncBraskClient(api_key="k", base_url="{gw.url}"), reg, hooks=mgr)
        def bg():
            loop = asyncio.new_event_loop()
            loop.run_until_complete(agent.run("go"))
        threading.Thread(target=bg, daemon=True).start()
        import time; time.sleep(0.5)
        print("bye")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "bye"


def test_forked_child_runs_its_copy(python_subprocess, gw, monkeypatch):
    """An agent used before a fork works in the child too (a fresh runtime there)."""
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(os.path.abspath(corvane.__file__)))
    r = python_subprocess(f"""
        import asyncio, corvane, os
        agent = corvane.ToolCallingAgent(corvane.AsyncBraskClient(api_key="k", base_url="{gw.url}"),
                                         corvane.ToolRegistry())
        async def go(task):
            return await agent.run(task)
        print(asyncio.run(go("parent")))
        pid = os.fork()
        if pid == 0:
            agent.reset()
            print(str(agent.state()), asyncio.run(go("child")), flush=True)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print("child status", status)
    """, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["echo: parent", "idle echo: child", "child status 0"]


def test_two_agents_share_one_hook_manager_concurrently(gw):
    """Two agents run at once on one loop with the same manager and Python tools: the
    runs overlap (each has its own lock), the hooks see both, nothing deadlocks."""
    rec = Recorder()
    mgr = hooked(rec)
    reg = registry(t=lambda a: time.sleep(0.01) or a)
    for _ in range(2):
        gw.push(Reply.json(completion(None, tool_calls=[call("t", {"k": 1})]), delay=0.05))
    one = agent_for(gw, reg, hooks=mgr, config=corvane.AgentConfig("one"))
    two = agent_for(gw, reg, hooks=mgr, config=corvane.AgentConfig("two"))

    async def main():
        return await asyncio.gather(one.run("a"), two.run("b"))

    assert sorted(run(main())) == ["echo: {\"k\":1}", "echo: {\"k\":1}"]
    assert sorted(d["agent_id"] for d in rec.data("after_agent_end")) == ["one", "two"]
    assert rec.events().count("before_tool_call") == 2


def test_ctrl_c_interrupts_a_wait_for_the_agent(python_subprocess, gw, monkeypatch):
    """The main thread waits in state() for a long run; Ctrl-C raises
    KeyboardInterrupt there, and the agent answers again once the run ends."""
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(os.path.abspath(corvane.__file__)))
    gw.push(tool_reply(call("slow")))
    r = python_subprocess(f"""
        import asyncio, corvane, os, signal, threading, time
        started = threading.Event()
        def slow(args):
            started.set()
            time.sleep(1.0)
            return 1
        reg = corvane.ToolRegistry()
        reg.register(corvane.create_tool("slow", "", {{}}, slow))
        agent = corvane.ToolCallingAgent(corvane.AsyncBraskClient(api_key="k", base_url="{gw.url}"), reg)
        async def go():
            return await agent.run("x")
        t = threading.Thread(target=lambda: print("run:", asyncio.run(go()), flush=True))
        t.start()
        started.wait(10)
        threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        t0 = time.monotonic()
        try:
            agent.state()
            print("not interrupted")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t0 < 0.9, flush=True)
        t.join(10)
        print("after:", agent.state())
    """, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["interrupted True", "run: echo: 1", "after: completed"]


def test_calls_take_the_lock_in_call_order(gw):
    """stop() called right after run() marks the agent after that run, never before
    it; the accessors called meanwhile see the finished run."""
    agent = agent_for(gw)

    async def main():
        fut = agent.run("go")
        agent.stop()  # waits for the run started just before it
        state = str(agent.state())
        return await fut, state

    for _ in range(5):
        agent.reset()
        gw.push(Reply.json(completion("first"), delay=0.01))
        assert run(main()) == ("first", "stopped")


def test_run_outlives_its_agent_object(gw):
    """The Python object may go while its run is in flight: the run finishes with
    the tools and hooks it copied or shared."""
    import gc

    seen = []
    mgr = hooked(lambda ctx: seen.append(str(ctx.event)))
    gw.push(tool_reply(call("t")), Reply.json(completion("late"), delay=0.1))

    async def main():
        agent = agent_for(gw, registry(t=lambda a: "tool ran"), hooks=mgr)
        fut = agent.run("go")
        del agent
        gc.collect()
        return await fut

    assert run(main()) == "late"
    assert seen[-1] == "after_agent_end"
    assert '"tool ran"' in [m.get("content") for m in gw.requests[1].json()["messages"]]
