"""MCP test servers over HTTP on 127.0.0.1, standard library only.

One server answers both transports:
  * plain HTTP: every POST to a path other than ".../messages" is a JSON-RPC request
    whose response is the POST's body;
  * SSE: GET ".../events" opens an event stream; a POST to ".../messages" is answered
    202 with an empty body and its response is sent on the newest stream.

`switches` (a dict, changed by tests at any time) selects misbehaviours:
  status           status of every plain POST (e.g. 404, 500)
  status_for       {method: status} for plain POSTs
  raw_body         bytes sent as the body of plain POSTs instead of the response
  id_offset        added to the response id
  string_ids       answer with the id as a string
  error_for        {method: {"code":..,"message":..}} answer with an error object
  no_server_info   initialize result without "serverInfo"
  events_status    status of GET .../events (no stream when not 200)
  messages_status  status of POST .../messages
  silent           send no response on the stream
  split            send each event in two pieces with a pause between
  spaces           "data:   {json}   " with white space around the JSON
  endpoint_event   announce an endpoint event when the stream opens
  noise            send comments, "event:"/"id:" lines and non-JSON data first
  two_per_event    put a non-matching response and the real one in one event
  tools            list of tool names
  raw_utf8         write non-ASCII text unescaped (with split: cut inside a character)
"""
from __future__ import annotations

import json
import queue
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class McpHttpTestServer:
    def __init__(self) -> None:
        self.switches: dict = {}
        self.requests: list[dict] = []  # {"method", "path", "headers", "body"}
        self.streams: list[queue.Queue] = []
        self.open_streams = 0
        self.lock = threading.Lock()
        self._stop = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # quiet
                pass

            def _record(self, body: bytes) -> None:
                with outer.lock:
                    outer.requests.append(
                        {"method": self.command, "path": self.path, "headers": dict(self.headers), "body": body}
                    )

            def _send(self, status: int, body: bytes = b"", ctype: str = "application/json") -> None:
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n)
                self._record(body)
                sw = outer.switches
                msg = json.loads(body)
                if self.path.endswith("/messages"):
                    status = sw.get("messages_status", 202)
                    if status != 202:
                        self._send(status, b"nope", "text/plain")
                        return
                    resp = outer.respond(msg)
                    if resp is not None and not sw.get("silent"):
                        outer.push(resp)
                    self._send(202)
                    return
                status = sw.get("status_for", {}).get(msg.get("method"), sw.get("status", 200))
                if status != 200:
                    self._send(status, b"failure", "text/plain")
                    return
                resp = outer.respond(msg)
                if resp is None:
                    self._send(202)
                elif "raw_body" in sw:
                    self._send(200, sw["raw_body"], "text/plain")
                else:
                    self._send(200, json.dumps(resp).encode())

            def do_GET(self):
                self._record(b"")
                sw = outer.switches
                if not self.path.endswith("/events"):
                    self._send(404, b"not found", "text/plain")
                    return
                status = sw.get("events_status", 200)
                if status != 200:
                    self._send(status, b"no stream", "text/plain")
                    return
                q: queue.Queue = queue.Queue()
                with outer.lock:
                    outer.streams.append(q)
                    outer.open_streams += 1
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                try:
                    if sw.get("endpoint_event"):
                        self.wfile.write(b"event: endpoint\ndata: /messages?session_id=abc\n\n")
                        self.wfile.flush()
                    while not outer._stop.is_set():
                        try:
                            piece = q.get(timeout=0.05)
                        except queue.Empty:
                            piece = b": keep-alive\n\n"  # finds a closed client quickly
                        if isinstance(piece, float):
                            time.sleep(piece)
                            continue
                        self.wfile.write(piece)
                        self.wfile.flush()
                except OSError:
                    pass
                finally:
                    with outer.lock:
                        outer.open_streams -= 1

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self) -> str:
        host, port = self.httpd.server_address[:2]
        return f"http://{host}:{port}"

    def close(self) -> None:
        self._stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    # JSON-RPC ---------------------------------------------------------------

    def respond(self, msg: dict) -> dict | None:
        sw = self.switches
        if "id" not in msg:
            return None
        method = msg["method"]
        rid = msg["id"] + sw.get("id_offset", 0)
        if sw.get("string_ids"):
            rid = str(rid)
        out: dict = {"jsonrpc": "2.0", "id": rid}
        err = sw.get("error_for", {}).get(method)
        if err is not None:
            out["error"] = err
        elif method == "initialize":
            res = {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                   "serverInfo": {"name": "http-test", "version": "0.1"}}
            if sw.get("no_server_info"):
                del res["serverInfo"]
            out["result"] = res
        elif method == "tools/list":
            names = sw.get("tools", ["search", "fetch"])
            out["result"] = {"tools": [{"name": n, "inputSchema": {"type": "object"}} for n in names]}
        else:
            out["error"] = {"code": -32601, "message": "Method not found"}
        return out

    def push(self, resp: dict) -> None:
        sw = self.switches
        text = json.dumps(resp, ensure_ascii=not sw.get("raw_utf8"))
        line = f"data:   {text}   \n" if sw.get("spaces") else f"data: {text}\n"
        pieces: list = []
        if sw.get("noise"):
            pieces.append(b": a comment\nevent: message\nid: 7\ndata: not json at all\ndata\n\n")
        if sw.get("two_per_event"):
            other = json.dumps({"jsonrpc": "2.0", "id": 424242, "result": {}})
            line = f"data: {other}\n" + line
        event = (line + "\n").encode()
        if sw.get("split"):
            cut = len(event) // 2
            while sw.get("raw_utf8") and cut < len(event) and (event[cut] & 0xC0) != 0x80:
                cut += 1  # cut inside a character on purpose
            pieces += [event[:cut], 0.2, event[cut:]]
        else:
            pieces.append(event)
        with self.lock:
            target = self.streams[-1] if self.streams else None
        if target is not None:
            for p in pieces:
                target.put(p)

    def posts(self) -> list[dict]:
        with self.lock:
            return [r for r in self.requests if r["method"] == "POST"]

    def gets(self) -> list[dict]:
        with self.lock:
            return [r for r in self.requests if r["method"] == "GET"]
