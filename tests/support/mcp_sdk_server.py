"""An MCP server built with the `mcp` SDK, served over stdio.

The SDK's high-level server class is `MCPServer` (mcp.server.mcpserver) in 2.x and
`FastMCP` (mcp.server.fastmcp) in 1.x; either works here.
"""
from __future__ import annotations

try:
    from mcp.server.mcpserver import MCPServer as Server
except ImportError:  # mcp 1.x
    from mcp.server.fastmcp import FastMCP as Server

server = Server("sdk-test")


@server.tool()
def add(a: int, b: int) -> int:
    """Adds two integers."""
    return a + b


@server.tool()
def shout(text: str) -> str:
    """Returns the text in capitals."""
    return text.upper()


if __name__ == "__main__":
    server.run("stdio")
