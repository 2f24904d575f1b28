"""Hooks: ordering, short-circuits, Python callbacks, and changes made while running."""
import subprocess
import sys
import threading

import pytest

import corvane

EVENTS = [
    "before_agent_start", "after_agent_end", "before_agent_step", "after_agent_step",
    "before_tool_call", "after_tool_call", "before_llm_request", "after_llm_response",
]


def ctx():
    return corvane.HookContext.tool_call("calc", "{}")


@pytest.mark.parametrize("name", EVENTS)
def test_event_factories(name):
    e = getattr(corvane.HookEvent, name)()
    assert str(e) == name and repr(e) == name
    c = corvane.HookContext(e)
    assert repr(c) == f"HookContext(event={name})"
    assert str(c.event) == name and c.data is None and c.get_str("x") is None


def test_contexts():
    c = ctx()
    assert str(c.event) == "before_tool_call"
    assert (c.get_str("tool"), c.get_str("arguments"), c.get_str("missing")) == ("calc", "{}", None)
    assert c.correlation_id is None and c.data == {"arguments": "{}", "tool": "calc"}
    c = corvane.HookContext.agent_start("a1")
    assert str(c.event) == "before_agent_start" and c.data == {"agent_id": "a1"}
    for call, name in [
        (lambda: corvane.HookContext("before_agent_start"), "event"),
        (lambda: corvane.HookContext.agent_start(1), "agent_id"),
        (lambda: corvane.HookContext.tool_call(1, "{}"), "tool_name"),
        (lambda: corvane.HookContext.tool_call("t", None), "arguments"),
        (lambda: c.get_str(1), "key"),
        (lambda: corvane.HookResult.abort(1), "message"),
    ]:
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            call()
    # No value equality: identity only.
    assert corvane.HookEvent.before_agent_start() != corvane.HookEvent.before_agent_start()


@pytest.mark.parametrize(
    "result,cont,skip,abort,message,text",
    [
        (corvane.HookResult.continue_(), True, False, False, None, "HookResult::Continue"),
        (corvane.HookResult.continue_with({"x": 1}), True, False, False, None, "HookResult::Continue"),
        (corvane.HookResult.skip(), False, True, False, None, "HookResult::Skip"),
        (corvane.HookResult.skip_with(1), False, True, False, None, "HookResult::Skip"),
        (corvane.HookResult.abort("stop"), False, False, True, "stop", "HookResult::Abort(stop)"),
    ],
)
def test_results(result, cont, skip, abort, message, text):
    assert (result.should_continue(), result.should_skip(), result.is_abort()) == (cont, skip, abort)
    assert result.error_message() == message and repr(result) == text


def test_order_priorities_and_names():
    seen = []
    m = corvane.HookManager()
    for name, prio in [("late1", None), ("early", 50), ("late2", None), ("first", -(2**31))]:
        cb = (lambda n: lambda c: seen.append(n))(name)
        if prio is None:
            m.register(name, cb)
        else:
            m.register(name, cb, priority=prio)
    assert m.hook_names() == ["first", "early", "late1", "late2"]
    assert repr(m.run(ctx())) == "HookResult::Continue"
    assert seen == ["first", "early", "late1", "late2"]
    assert len(m) == 4 and not m.is_empty() and repr(m) == "HookManager(hooks=4)"
    with pytest.raises(OverflowError, match="argument 'priority'"):
        m.register("x", print, 2**31)
    with pytest.raises(TypeError, match="argument 'priority'"):
        m.register("x", print, "1")
    with pytest.raises(TypeError, match="argument 'ctx'"):
        m.run("ctx")


@pytest.mark.parametrize(
    "first,expected,second_runs",
    [
        (lambda c: corvane.HookResult.skip(), "HookResult::Skip", False),
        (lambda c: corvane.HookResult.skip_with([1]), "HookResult::Skip", False),
        (lambda c: corvane.HookResult.abort("no"), "HookResult::Abort(no)", False),
        (lambda c: corvane.HookResult.continue_with({"x": 1}), "HookResult::Continue", True),
        (lambda c: None, "HookResult::Continue", True),
        (lambda c: True, "HookResult::Continue", True),
        (5, "HookResult::Continue", True),  # not callable: reported, continues
    ],
)
def test_short_circuits(first, expected, second_runs, capsys):
    seen = []
    m = corvane.HookManager()
    m.register("one", first)
    m.register("two", lambda c: seen.append(c.get_str("tool")))
    assert repr(m.run(ctx())) == expected
    assert seen == (["calc"] if second_runs else [])


def test_raising_hook_reports_and_continues(capsys):
    seen = []
    m = corvane.HookManager()

    def boom(c):
        raise RuntimeError("boom")

    m.register("h", boom)
    m.register("next", lambda c: seen.append(1))
    assert m.run(ctx()).should_continue()
    assert seen == [1]
    assert capsys.readouterr().err == "Hook 'h' error: RuntimeError: boom\n"


def test_unregister_clear_and_empty_run():
    m = corvane.HookManager()
    assert repr(m.run(ctx())) == "HookResult::Continue" and m.is_empty()
    m.register("a", print)
    m.register("a", print)
    m.register("b", print)
    assert m.unregister("a") is True and m.unregister("a") is False
    assert m.hook_names() == ["b"]
    m.clear()
    assert len(m) == 0


def test_hook_changing_its_own_manager_applies_to_later_runs():
    m = corvane.HookManager()
    calls = []

    def adder(c):
        calls.append("adder")
        m.register("added", lambda c: calls.append("added"), priority=0)
        m.unregister("adder")
        return None

    m.register("adder", adder)
    m.register("tail", lambda c: calls.append("tail"))
    m.run(ctx())  # must not deadlock; this run keeps its own list
    assert calls == ["adder", "tail"]
    assert m.hook_names() == ["added", "tail"]
    calls.clear()
    m.run(ctx())
    assert calls == ["added", "tail"]

    def clearer(c):
        m.clear()
        return corvane.HookResult.skip()

    m.register("clearer", clearer, priority=-1)
    assert m.run(ctx()).should_skip() and m.is_empty()


def test_nested_run_from_a_hook():
    m = corvane.HookManager()
    depth = []

    def reenter(c):
        depth.append(1)
        if len(depth) < 3:
            return m.run(c)
        return corvane.HookResult.abort("deep")

    m.register("r", reenter)
    assert m.run(ctx()).error_message() == "deep"


def test_many_threads_run_and_change_one_manager():
    m = corvane.HookManager()
    lock = threading.Lock()
    count = [0]

    def counter(c):
        with lock:
            count[0] += 1

    m.register("count", counter)
    errors = []

    def worker(k):
        try:
            for i in range(200):
                assert m.run(ctx()).should_continue()
                m.register(f"t{k}", lambda c: None, priority=i)
                m.hook_names()
                assert m.unregister(f"t{k}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
    finally:
        sys.setswitchinterval(old)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert count[0] == 1600 and m.hook_names() == ["count"]


def test_interpreter_exit_with_a_hook_cycle():
    # A hook closing over its own manager forms a cycle; the process must still exit
    # cleanly.
    code = (
        "import corvane\n"
        "m = corvane.HookManager()\n"
        "m.register('h', lambda c: m)\n"
        "r = corvane.ToolRegistry()\n"
        "r.register(corvane.create_tool('t', '', {}, lambda a: r))\n"
        "def f(args):\n"
        "    return 1\n"
        "ex = corvane.ToolExecutor(r)\n"
        "r.register(corvane.create_tool('f', '', {}, f))\n"
        "ex2 = corvane.ToolExecutor(r)\n"
        "res = ex2.execute('f', {})\n"
        "print(m.run(corvane.HookContext.agent_start('x')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "HookResult::Continue"
    assert "leaked" not in out.stderr  # every cycle was collectable


def test_change_from_another_thread_waits_for_running_hooks():
    m = corvane.HookManager()
    entered, release = threading.Event(), threading.Event()
    order = []

    def slow(c):
        entered.set()
        release.wait(10)
        order.append("hook done")

    m.register("slow", slow)
    runner = threading.Thread(target=lambda: m.run(ctx()))
    runner.start()
    assert entered.wait(10)

    def unregister():
        assert m.unregister("slow")
        order.append("unregistered")

    changer = threading.Thread(target=unregister)
    changer.start()
    changer.join(0.3)
    assert order == []  # waits for the run that is calling the hook
    release.set()
    runner.join(10)
    changer.join(10)
    assert order == ["hook done", "unregistered"]


def test_cycles_through_hooks_and_tools_are_collected():
    import gc

    freed = []

    class Marker:
        def __del__(self):
            freed.append(1)

    def make():
        m = corvane.HookManager()
        marker = Marker()
        m.register("h", lambda c: (m, marker))
        reg = corvane.ToolRegistry()
        marker2 = Marker()
        reg.register(corvane.create_tool("t", "", {}, lambda a: (reg, marker2)))
        ex = corvane.ToolExecutor(reg)
        r = ex.execute("t", {})
        tool = corvane.create_tool("u", "", {}, lambda a: (tool, Marker()))

    make()
    gc.collect()
    assert len(freed) == 2


def test_fork_while_a_hook_runs_in_another_thread():
    # The child does not have the thread whose run was in progress; changing the
    # manager there must not wait for it.
    code = (
        "import os, threading, warnings, corvane\n"
        "warnings.simplefilter('ignore', DeprecationWarning)\n"
        "m = corvane.HookManager()\n"
        "entered, release = threading.Event(), threading.Event()\n"
        "m.register('slow', lambda c: (entered.set(), release.wait(30)))\n"
        "ctx = corvane.HookContext.agent_start('a')\n"
        "t = threading.Thread(target=lambda: m.run(ctx))\n"
        "t.start()\n"
        "entered.wait(30)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    m.unregister('slow')\n"
        "    m.register('x', lambda c: corvane.HookResult.skip())\n"
        "    os._exit(0 if m.run(ctx).should_skip() and m.hook_names() == ['x'] else 1)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "release.set()\n"
        "t.join()\n"
        "print(os.waitstatus_to_exitcode(status))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0"
