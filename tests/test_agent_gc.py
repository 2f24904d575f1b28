"""The tool-calling agent and the garbage collector: Python tools and hooks that
close over their own agent form cycles the collector must break, never under a run
in progress."""

import asyncio
import gc
import os
import weakref

import pytest

import corvane
from support.gateway import Gateway, Reply, completion


class Sentinel:
    """Captured next to the agent: it dies exactly when the agent's cycle is freed."""


def cyclic_agent(url, kind, extra=None):
    """An agent whose tool and/or hook reach the agent itself (through `box`).
    Returns the agent and a weak reference to the sentinel the callables capture."""
    s = Sentinel()
    box = {}
    reg = corvane.ToolRegistry()
    mgr = corvane.HookManager()

    def tool(args):
        if extra:
            extra()
        return type(box["agent"]).__name__ + type(s).__name__

    def hook(ctx):
        if extra:
            extra()
        assert box["agent"] is not None and s is not None

    if kind in ("tool", "both"):
        reg.register(corvane.create_tool("t", "", {"type": "object"}, tool))
    if kind in ("hook", "both"):
        mgr.register("h", hook)
    client = corvane.AsyncBraskClient(api_key="k", base_url=url, default_model="gw-model")
    box["agent"] = corvane.ToolCallingAgent(client, reg, hooks=mgr)
    return box["agent"], weakref.ref(s), reg, mgr


@pytest.mark.parametrize("kind", ["tool", "hook", "both"])
def test_a_dropped_cycle_is_collected(kind):
    agent, sentinel, reg, mgr = cyclic_agent("http://127.0.0.1:9", kind)
    del reg, mgr
    gc.collect()
    assert sentinel() is not None and isinstance(agent.name(), str)  # still referenced: untouched
    del agent
    gc.collect()
    assert sentinel() is None


def test_tools_and_hooks_shared_with_live_objects_are_not_reported():
    # The registry and the manager still hold the tool and the hooks: their
    # references are not the agent's to report, so the cycle waits until they go.
    agent, sentinel, reg, mgr = cyclic_agent("http://127.0.0.1:9", "both")
    del agent
    gc.collect()
    assert sentinel() is not None and len(mgr) == 1 and reg.names() == ["t"]
    del reg, mgr
    gc.collect()
    assert sentinel() is None


def test_interpreter_exit_with_agent_cycles(python_subprocess, monkeypatch):
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([os.path.dirname(__file__),
                                                      os.path.dirname(os.path.abspath(corvane.__file__))]))
    r = python_subprocess("""
        import test_agent_gc as t
        agents = [t.cyclic_agent("http://127.0.0.1:9", k)[0] for k in ("tool", "hook", "both")]
        kept = t.cyclic_agent("http://127.0.0.1:9", "both")  # registry and manager alive too
        print("bye")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "bye"
    assert "leaked" not in r.stderr


def test_collections_during_a_run_leave_it_whole():
    # The only references left to the agent are its own cycle and the run in
    # flight. Collections run while the run waits for the gateway (no callable on
    # any stack then) and from inside its tool and hooks; the cycle is freed after.
    gw = Gateway()
    try:
        first = completion(None, tool_calls=[{"id": "c1", "type": "function",
                                              "function": {"name": "t", "arguments": "{}"}}])
        gw.push(Reply.json(first, delay=0.5), Reply.json(completion("done")))
        collections = []

        def collect():
            collections.append(gc.collect())

        async def main():
            agent, sentinel, reg, mgr = cyclic_agent(gw.url, "both", extra=collect)
            op = asyncio.ensure_future(agent.run("go"))
            del agent, reg, mgr
            await asyncio.to_thread(gw.wait_requests, 1)
            gc.collect()
            assert sentinel() is not None
            return await op, sentinel

        answer, sentinel = asyncio.run(main())
        assert answer == "done"
        assert len(collections) >= 3  # the tool and several hooks ran collections
        assert "ToolCallingAgentSentinel" in gw.requests[1].json()["messages"][-1]["content"]
        gc.collect()
        assert sentinel() is None
    finally:
        gw.close()
