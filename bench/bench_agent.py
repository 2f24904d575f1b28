"""The tool-calling agent's own cost per step, against a local gateway on 127.0.0.1.

A small keep-alive HTTP server (in this process, on its own thread) answers every
chat completion at once: with a tool call while the conversation has no tool result,
with a final answer after one. One agent run is therefore two steps (one tool step,
one answering step) and two requests. Measured in one run, side by side:

- bare: `await AsyncBraskClient.complete(...)` to the same server, one at a time;
- agent: `await ToolCallingAgent.run(...)` with one Python tool and one Python hook
  (so every hook point calls into Python), reset between runs; per step = run / 2;
- overhead per step = agent per step - bare call: everything the agent does besides
  waiting for the gateway (request building, tool definitions, tool execution under
  the interpreter lock, hooks, memory, the lock, the bridge);
- peer (when the openai package is installed): the same loop written in Python over
  AsyncOpenAI, with the same tool and hook calls, per step.

Usage: python bench/bench_agent.py   (or through bench/run.py agent)
Environment: CORVANE_BENCH_RUNS (agent runs per round, default 300).
"""
from __future__ import annotations

import asyncio
import json
import os
import pathlib
import socket
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Result  # noqa: E402

import corvane  # noqa: E402

try:
    import openai
except ImportError:
    openai = None

RUNS = int(os.environ.get("CORVANE_BENCH_RUNS", "300"))
ROUNDS = 5


def _body(message: dict) -> bytes:
    return json.dumps({
        "id": "chatcmpl-b", "object": "chat.completion", "created": 1700000000, "model": "bench-model",
        "choices": [{"index": 0, "message": message, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15},
    }).encode()


TOOL_CALL = _body({"role": "assistant", "content": None, "tool_calls": [
    {"id": "call_1", "type": "function", "function": {"name": "lookup", "arguments": "{\"city\": \"Paris\"}"}}]})
ANSWER = _body({"role": "assistant", "content": "It is sunny in Paris."})


def _response(body: bytes) -> bytes:
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


class Gateway:
    """Keep-alive HTTP/1.1 on a selector-free thread per connection; answers at once."""

    def __init__(self) -> None:
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}/v1"
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while not self._closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _serve(conn: socket.socket) -> None:
        buf = b""
        tool_reply, answer = _response(TOOL_CALL), _response(ANSWER)
        with conn:
            while True:
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                head, _, buf = buf.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line[:15].lower() == b"content-length:":
                        length = int(line[15:])
                while len(buf) < length:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                body, buf = buf[:length], buf[length:]
                conn.sendall(answer if b"tool_call_id" in body else tool_reply)

    def close(self) -> None:
        self._closed = True
        self.sock.close()


def lookup(args: dict) -> dict:
    return {"city": args.get("city"), "weather": "sunny"}


def hook(ctx) -> None:
    return None


TOOL_SCHEMA = {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}


def best_round(fn) -> float:
    """Best seconds per unit over ROUNDS rounds (fn returns seconds per unit)."""
    fn()  # warm-up: connections, runtime, caches
    return min(fn() for _ in range(ROUNDS))


def measure_bare(url: str) -> float:
    client = corvane.AsyncBraskClient(api_key="k", base_url=url, default_model="bench-model")
    msgs = [{"role": "user", "content": "What is the weather in Paris?"}]

    async def main() -> float:
        t0 = time.perf_counter()
        for _ in range(RUNS):
            await client.complete(msgs)
        return (time.perf_counter() - t0) / RUNS

    return best_round(lambda: asyncio.run(main()))


def measure_agent(url: str) -> float:
    client = corvane.AsyncBraskClient(api_key="k", base_url=url, default_model="bench-model")
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("lookup", "Weather of a city", TOOL_SCHEMA, lookup))
    hooks = corvane.HookManager()
    hooks.register("observe", hook)
    agent = corvane.ToolCallingAgent(client, reg, hooks=hooks, system_prompt="You are terse.")

    async def main() -> float:
        t0 = time.perf_counter()
        for _ in range(RUNS):
            agent.reset()
            await agent.run("What is the weather in Paris?")
        return (time.perf_counter() - t0) / (2 * RUNS)

    return best_round(lambda: asyncio.run(main()))


def measure_peer(url: str) -> float | None:
    if openai is None:
        return None
    tools = [{"type": "function", "function": {"name": "lookup", "description": "Weather of a city",
                                                "parameters": TOOL_SCHEMA}}]
    registry = {"lookup": lookup}

    async def main() -> float:
        client = openai.AsyncOpenAI(api_key="k", base_url=url, max_retries=0)
        t0 = time.perf_counter()
        for _ in range(RUNS):
            hook(None)
            msgs = [{"role": "system", "content": "You are terse."},
                    {"role": "user", "content": "What is the weather in Paris?"}]
            while True:
                hook(None), hook(None)
                r = await client.chat.completions.create(model="bench-model", messages=msgs, tools=tools)
                hook(None)
                m = r.choices[0].message
                if not m.tool_calls:
                    hook(None)
                    break
                msgs.append(m.model_dump(exclude_none=True))
                for tc in m.tool_calls:
                    hook(None)
                    out = json.dumps(registry[tc.function.name](json.loads(tc.function.arguments)))
                    hook(None)
                    msgs.append({"role": "tool", "tool_call_id": tc.id, "content": out})
                hook(None)
            hook(None)
        await client.close()
        return (time.perf_counter() - t0) / (2 * RUNS)

    return best_round(lambda: asyncio.run(main()))


def run() -> list[Result]:
    gw = Gateway()
    try:
        bare = measure_bare(gw.url)
        step = measure_agent(gw.url)
        peer = measure_peer(gw.url)
    finally:
        gw.close()
    overhead = step - bare
    print(f"agent: bare completion {bare * 1e6:.1f} us | agent step {step * 1e6:.1f} us | "
          f"agent overhead per step {overhead * 1e6:.1f} us")
    peers = {"python loop over openai (per step)": peer} if peer is not None else {}
    return [
        Result("agent step (tool + hook, local gateway)", step, peers),
        Result("agent overhead per step (step - bare call)", max(overhead, 1e-9), {}),
    ]


if __name__ == "__main__":
    for r in run():
        print(r.line())
