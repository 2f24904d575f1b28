"""Process helpers for the MCP tests: the children of this process and its open fds."""
from __future__ import annotations

import os
import sys
from pathlib import Path

SUPPORT = Path(__file__).resolve().parent
STDIO_SERVER = str(SUPPORT / "mcp_stdio_server.py")
SDK_SERVER = str(SUPPORT / "mcp_sdk_server.py")


def child_pids(parent: int | None = None) -> set[int]:
    """Processes whose parent is `parent` (this process by default), zombies included."""
    parent = os.getpid() if parent is None else parent
    out = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == parent:
            out.add(int(entry))
    return out


def alive(pid: int) -> bool:
    """True while `pid` exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def fd_count() -> int:
    return len(os.listdir("/proc/self/fd"))


def stdio_args(*flags: str) -> list[str]:
    return [STDIO_SERVER, *flags]


PYTHON = sys.executable
