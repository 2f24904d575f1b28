"""1000 sequential list_tools calls on one open stdio connection to an MCP server
built with the `mcp` SDK (tests/support/mcp_sdk_server.py).

Peers, against the same server in the same run:
  * the SDK's own client (ClientSession over stdio_client);
  * a bare blocking Python client that writes a JSON line to the child's stdin and
    reads lines from its stdout until the matching response.
The time reported is per batch of 1000 calls; the best of five batches is kept.
"""
from __future__ import annotations

import asyncio
import json
import pathlib
import subprocess
import sys
import time

import corvane
from common import Result

SERVER = str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "support" / "mcp_sdk_server.py")
CALLS = 1000
ROUNDS = 5


class Bare:
    """The bare blocking client: JSON lines on the child's pipes, nothing else."""

    def __init__(self) -> None:
        self.p = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.next_id = 1
        self.call("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                 "clientInfo": {"name": "bare", "version": "0"}})
        self.p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.p.stdin.flush()

    def call(self, method: str, params: dict | None = None) -> dict:
        msg = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            msg["params"] = params
        self.next_id += 1
        self.p.stdin.write(json.dumps(msg, separators=(",", ":")).encode() + b"\n")
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("server closed its output")
            try:
                resp = json.loads(line)
            except ValueError:
                continue
            if resp.get("id") == msg["id"]:
                return resp

    def list_tools(self) -> list[str]:
        return [t["name"] for t in self.call("tools/list")["result"]["tools"]]

    def close(self) -> None:
        self.p.kill()
        self.p.wait()


async def measure() -> tuple[float, float, float]:
    # The SDK (requirements-dev.txt) also serves the server itself: without it there is
    # nothing to measure against.
    from mcp import ClientSession, StdioServerParameters
    from mcp.client.stdio import stdio_client

    ours = corvane.McpStdioServer(corvane.McpServerConfig.stdio("bench", sys.executable).with_arg(SERVER))
    await ours.connect()
    bare = Bare()
    params = StdioServerParameters(command=sys.executable, args=[SERVER])
    try:
        async with stdio_client(params) as (read, write):
            async with ClientSession(read, write) as session:
                await session.initialize()

                async def corvane_batch():
                    for _ in range(CALLS):
                        await ours.list_tools()

                async def sdk_batch():
                    for _ in range(CALLS):
                        await session.list_tools()

                async def bare_batch():
                    for _ in range(CALLS):
                        bare.list_tools()

                best = {"corvane": float("inf"), "sdk": float("inf"), "bare": float("inf")}
                batches = {"corvane": corvane_batch, "sdk": sdk_batch, "bare": bare_batch}
                # Rounds alternate between the three clients so that a busy machine
                # slows them alike; the best round of each counts.
                for rnd in range(ROUNDS + 1):
                    for name, batch in batches.items():
                        t0 = time.perf_counter()
                        await batch()
                        if rnd:  # the first round warms up
                            best[name] = min(best[name], time.perf_counter() - t0)
                return best["corvane"], best["sdk"], best["bare"]
    finally:
        bare.close()
        await ours.disconnect()


def run() -> list[Result]:
    try:
        import mcp  # noqa: F401
    except ImportError:
        print("bench_mcp: the `mcp` package is not installed; skipped", file=sys.stderr)
        return []
    ours, sdk, bare = asyncio.run(measure())
    peers = {"mcp SDK client": sdk, "bare blocking Python": bare}
    return [Result(f"mcp_stdio_list_tools_x{CALLS}", ours, peers,
                   target=">= 1.3x mcp SDK client, >= 0.9x bare blocking Python")]


if __name__ == "__main__":
    for r in run():
        print(r.line())
