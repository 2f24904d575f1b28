"""A tiny MCP server on stdin/stdout for the demo, on the standard library only:
one JSON-RPC message per line, answering the handshake and the tool listing."""
from __future__ import annotations

import json
import sys

TOOLS = [
    {"name": "get_weather", "description": "The weather forecast for a city.",
     "inputSchema": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}},
    {"name": "convert_units", "description": "Converts a quantity between units.",
     "inputSchema": {"type": "object", "properties": {"value": {"type": "number"},
                                                      "from": {"type": "string"}, "to": {"type": "string"}}}},
]


def answer(request: dict) -> dict | None:
    method = request.get("method")
    if "id" not in request:
        return None  # a notification ("notifications/initialized")
    if method == "initialize":
        result = {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                  "serverInfo": {"name": "demo-tools", "version": "1.0"}}
    elif method == "tools/list":
        result = {"tools": TOOLS}
    else:
        return {"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32601, "message": "Method not found"}}
    return {"jsonrpc": "2.0", "id": request["id"], "result": result}


def main() -> None:
    for line in sys.stdin:
        try:
            reply = answer(json.loads(line))
        except ValueError:
            continue
        if reply is not None:
            sys.stdout.write(json.dumps(reply) + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
