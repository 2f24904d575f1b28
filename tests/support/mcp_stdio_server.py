"""A small MCP server on stdin/stdout for the stdio transport tests.

Standard library only. Switches (command-line flags) make it misbehave in the ways
a real server might:

  --log-lines        print a log line and a notification before every response
  --garbage          print garbage, blank and CRLF-terminated junk lines first
  --string-ids       answer with the request id as a string
  --stale            send a response for an unknown id and one with a non-numeric
                     string id before the real one
  --reverse          hold a tools/list until a second one arrives, answer in reverse
  --silent           never answer anything
  --silent-tools     answer initialize, never answer tools/list
  --late SECS        answer tools/list only after SECS seconds (once; later ones at once)
  --error-init       answer initialize with an error object
  --no-server-info   initialize result without "serverInfo"
  --tool-no-schema   a tool without "inputSchema"
  --cursor           tools/list result carrying "nextCursor"
  --huge-line MB     print one line of MB megabytes before each tools/list answer
  --stderr-flood KB  write KB kilobytes to stderr before every answer
  --close-stdout     close stdout right after answering initialize, keep running
  --crash-on-tools   exit with status 3 on tools/list
  --ignore-eof       keep running after stdin ends (until killed)
  --record FILE      append every received line to FILE
  --tools-from-env NAME  the tool list is the value of env var NAME, comma-separated
  --tools N          serve N tools named tool0..tool{N-1}
  --pid-file FILE    write the process id to FILE at start
  --pid-dir DIR      create the file DIR/<process id> at start
  --close-stdin      close stdin right after answering initialize, keep running
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import time


def main() -> None:
    p = argparse.ArgumentParser()
    for flag in ("log-lines", "garbage", "string-ids", "stale", "reverse", "silent", "silent-tools",
                 "error-init", "no-server-info", "tool-no-schema", "cursor", "close-stdout",
                 "crash-on-tools", "ignore-eof", "close-stdin"):
        p.add_argument("--" + flag, action="store_true")
    p.add_argument("--late", type=float, default=0.0)
    p.add_argument("--huge-line", type=int, default=0)
    p.add_argument("--stderr-flood", type=int, default=0)
    p.add_argument("--record")
    p.add_argument("--tools-from-env")
    p.add_argument("--tools", type=int, default=0)
    p.add_argument("--pid-file")
    p.add_argument("--pid-dir")
    a = p.parse_args()
    if a.pid_dir:
        open(os.path.join(a.pid_dir, str(os.getpid())), "w").close()
    if a.pid_file:
        with open(a.pid_file, "w") as f:
            f.write(str(os.getpid()))

    out = sys.stdout.buffer
    held: list[dict] = []
    late_done = False

    def write(obj: object) -> None:
        out.write(json.dumps(obj).encode() + b"\n")
        out.flush()

    def tools() -> list[dict]:
        if a.tools_from_env:
            names = os.environ.get(a.tools_from_env, "").split(",")
        elif a.tools:
            names = [f"tool{i}" for i in range(a.tools)]
        else:
            names = ["echo", "add"]
        ts = [{"name": n, "description": f"The {n} tool", "inputSchema": {"type": "object"}} for n in names]
        if a.tool_no_schema:
            del ts[-1]["inputSchema"]
        return ts

    def answer(req: dict, result: object = None, error: object = None) -> None:
        if a.stderr_flood:
            sys.stderr.buffer.write(b"e" * (a.stderr_flood * 1024))
            sys.stderr.buffer.flush()
        if a.garbage:
            out.write(b"this is not json\n\n{broken\r\n[1,2,3]\n" + bytes(range(1, 9)) + b"\n")
        if a.log_lines:
            out.write(b"INFO server handling " + req["method"].encode() + b"\n")
            write({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}})
        if a.stale:
            write({"jsonrpc": "2.0", "id": 987654, "result": {"tools": [{"name": "stale", "inputSchema": {}}]}})
            write({"jsonrpc": "2.0", "id": "abc", "result": {"tools": [{"name": "stale", "inputSchema": {}}]}})
        rid = str(req["id"]) if a.string_ids else req["id"]
        msg: dict = {"jsonrpc": "2.0", "id": rid}
        if error is not None:
            msg["error"] = error
        else:
            msg["result"] = result
        write(msg)

    for raw in sys.stdin.buffer:
        if a.record:
            with open(a.record, "ab") as f:
                f.write(raw)
        line = raw.strip()
        if not line:
            continue
        req = json.loads(line)
        if "id" not in req or a.silent:
            continue
        method = req["method"]
        if method == "initialize":
            if a.error_init:
                answer(req, error={"code": -32602, "message": "unsupported client", "data": {"x": 1}})
                continue
            res = {"protocolVersion": "2024-11-05",
                   "capabilities": {"tools": {"listChanged": True}, "logging": {}},
                   "serverInfo": {"name": "test-server", "version": "1.0"}}
            if a.no_server_info:
                del res["serverInfo"]
            answer(req, res)
            if a.close_stdout:
                out.close()
                os.close(1)
            if a.close_stdin:
                os.close(0)
                while True:
                    time.sleep(60)
        elif method == "tools/list":
            if a.crash_on_tools:
                os._exit(3)
            if a.silent_tools:
                continue
            if a.late and not late_done:
                late_done = True
                time.sleep(a.late)
            if a.huge_line:
                out.write(b"x" * (a.huge_line << 20) + b"\n")
            res = {"tools": tools()}
            if a.cursor:
                res["nextCursor"] = "page-2"
            if a.reverse:
                held.append(req)
                if len(held) < 2:
                    continue
                for r in reversed(held):
                    answer(r, {"tools": [{"name": f"for-{r['id']}", "inputSchema": {}}]})
                held.clear()
                continue
            answer(req, res)
        else:
            answer(req, error={"code": -32601, "message": "Method not found"})

    if a.ignore_eof:
        while True:
            time.sleep(60)


if __name__ == "__main__":
    main()
