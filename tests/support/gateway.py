"""A scripted OpenAI-style gateway for tests, on the standard library only.

Start one with the `gateway` fixture (plain HTTP) or `tls_gateway` (HTTPS with a
throw-away CA); both bind 127.0.0.1 on an ephemeral port. Point a client at
`gw.url` (which ends in "/v1").

Scripting: replies are queued and served first-in first-out, whatever the path:

    gw.push(Reply.json(completion("Hi")))              # 200 with a JSON body
    gw.push(Reply.json({"error": {"message": "no"}}, status=401))
    gw.push(Reply(status=200, body=b"not json"))        # raw bytes
    gw.push(Reply.sse([chunk("He"), chunk("llo"), "[DONE]"]))   # text/event-stream
    gw.push(Reply(chunks=[b"data: ...\\n", b"..."], chunk_delay=0.05))  # chunked body
    gw.push(Reply(delay=2.0, ...))                      # wait before answering
    gw.push(Reply(body=b"partial", content_length=100, drop=True))  # cut mid-body

With the queue empty the gateway answers by path: a completion for
"/chat/completions" (echoing the last message's content), an embedding per input for
"/embeddings", a two-model list for "/models".

`gw.completed` counts the replies written out in full (a reply whose client stopped
reading stays unfinished). Every request is recorded in `gw.requests` (method, path, headers with lower-case
names, raw body, `.json()`); `gw.wait_requests(n)` waits until n have arrived.
"""

from __future__ import annotations

import json
import os
import socket
import ssl
import subprocess
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any


def completion(content: str = "Hello!", *, model: str = "test-model", usage: bool = True,
               finish_reason: str | None = "stop", tool_calls: list | None = None) -> dict:
    """A chat completion body."""
    message: dict[str, Any] = {"role": "assistant", "content": content}
    if tool_calls is not None:
        message["tool_calls"] = tool_calls
    body: dict[str, Any] = {
        "id": "chatcmpl-1",
        "object": "chat.completion",
        "created": 1700000000,
        "model": model,
        "choices": [{"index": 0, "message": message, "finish_reason": finish_reason}],
    }
    if usage:
        body["usage"] = {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}
    return body


def chunk(content: str | None = None, *, role: str | None = None, finish_reason: str | None = None,
          index: int = 0) -> dict:
    """One streamed chat.completion.chunk."""
    delta: dict[str, Any] = {}
    if role is not None:
        delta["role"] = role
    if content is not None:
        delta["content"] = content
    return {
        "id": "chatcmpl-1",
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": "test-model",
        "choices": [{"index": index, "delta": delta, "finish_reason": finish_reason}],
    }


@dataclass
class Reply:
    """One scripted answer.

    status/headers: the response head. body: bytes sent with a content-length
    (`content_length` overrides the announced length; with `drop` the connection is
    closed after the body, so a longer announced length cuts the response).
    chunks: sent with chunked transfer encoding, one flush per piece, `chunk_delay`
    seconds apart; with `drop` the connection closes after the last piece instead of
    finishing the body. delay: seconds to wait before the head.
    """

    status: int = 200
    headers: dict[str, str] = field(default_factory=dict)
    body: bytes | None = None
    chunks: list[bytes] | None = None
    delay: float = 0.0
    chunk_delay: float = 0.0
    content_length: int | None = None
    drop: bool = False

    @staticmethod
    def json(obj: Any, status: int = 200, **kw: Any) -> "Reply":
        headers = {"Content-Type": "application/json"}
        headers.update(kw.pop("headers", {}))
        return Reply(status=status, headers=headers, body=json.dumps(obj).encode(), **kw)

    @staticmethod
    def sse(events: list, status: int = 200, **kw: Any) -> "Reply":
        """An SSE body: dicts become "data: <json>" events, strs "data: <str>" events,
        bytes are sent verbatim. One chunk per event."""
        pieces = []
        for e in events:
            if isinstance(e, bytes):
                pieces.append(e)
            elif isinstance(e, str):
                pieces.append(f"data: {e}\n\n".encode())
            else:
                pieces.append(f"data: {json.dumps(e)}\n\n".encode())
        headers = {"Content-Type": "text/event-stream"}
        headers.update(kw.pop("headers", {}))
        return Reply(status=status, headers=headers, chunks=pieces, **kw)


@dataclass
class Recorded:
    method: str
    path: str
    headers: dict[str, str]
    body: bytes

    def json(self) -> Any:
        return json.loads(self.body)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_Server"

    def log_message(self, format: str, *args: Any) -> None:  # silence
        pass

    def _handle(self) -> None:
        gw = self.server.gateway
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        rec = Recorded(self.command, self.path, {k.lower(): v for k, v in self.headers.items()}, body)
        with gw._cond:
            gw.requests.append(rec)
            gw.connections.add(self.client_address)
            reply = gw._queue.pop(0) if gw._queue else None
            gw._cond.notify_all()
        if reply is None:
            reply = gw.default_reply(rec)
        try:
            self._send(reply)
            with gw._cond:
                gw.completed += 1
                gw._cond.notify_all()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = _handle

    def _send(self, r: Reply) -> None:
        if r.delay:
            time.sleep(r.delay)
        self.send_response(r.status)
        for k, v in r.headers.items():
            self.send_header(k, v)
        if r.chunks is not None:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            for piece in r.chunks:
                if r.chunk_delay:
                    time.sleep(r.chunk_delay)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            if r.drop:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        body = r.body or b""
        self.send_header("Content-Length", str(r.content_length if r.content_length is not None else len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if r.drop:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 256  # many clients connect at once in the concurrency tests
    gateway: "Gateway"

    def process_request(self, request, client_address):
        with self.gateway._cond:
            self.gateway._sockets.add(request)
        super().process_request(request, client_address)


class Gateway:
    def __init__(self, tls: ssl.SSLContext | None = None) -> None:
        self.requests: list[Recorded] = []
        self.completed = 0  # replies written out in full
        self.connections: set = set()
        self._queue: list[Reply] = []
        self._cond = threading.Condition()
        self._sockets: set = set()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.gateway = self
        if tls is not None:
            self._server.socket = tls.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        scheme = "https" if tls is not None else "http"
        host = "localhost" if tls is not None else "127.0.0.1"
        self.origin = f"{scheme}://{host}:{self.port}"
        self.url = self.origin + "/v1"
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    def push(self, *replies: Reply) -> "Gateway":
        with self._cond:
            self._queue.extend(replies)
        return self

    def wait_requests(self, n: int, timeout: float = 10.0) -> list[Recorded]:
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.requests) >= n, timeout):
                raise TimeoutError(f"{len(self.requests)} requests arrived, expected {n}")
            return list(self.requests)

    @property
    def last(self) -> Recorded:
        return self.requests[-1]

    def default_reply(self, rec: Recorded) -> Reply:
        path = rec.path.split("?")[0]
        if path.endswith("/chat/completions"):
            try:
                content = rec.json()["messages"][-1].get("content", "")
            except Exception:
                content = ""
            return Reply.json(completion(f"echo: {content}"))
        if path.endswith("/embeddings"):
            inp = rec.json().get("input")
            texts = inp if isinstance(inp, list) else [inp]
            data = [{"object": "embedding", "index": i, "embedding": [0.1, 0.2, 0.3]} for i in range(len(texts))]
            return Reply.json({"object": "list", "model": rec.json().get("model"), "data": data,
                               "usage": {"prompt_tokens": 1, "total_tokens": 1}})
        if path.endswith("/models"):
            return Reply.json({"object": "list", "data": [
                {"id": "m1", "object": "model", "created": 1, "owned_by": "me"},
                {"id": "m2", "object": "model"}]})
        return Reply.json({"error": {"message": "not found"}}, status=404)

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        with self._cond:
            for sock in self._sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def make_ca(tmpdir: str) -> dict[str, str]:
    """A throw-away CA and a server certificate for localhost/127.0.0.1, made with the
    openssl command. Returns the paths: ca, cert, key."""
    def run(*args: str) -> None:
        subprocess.run(["openssl", *args], cwd=tmpdir, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=corvane test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost")
    with open(os.path.join(tmpdir, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return {"ca": os.path.join(tmpdir, "ca.pem"), "cert": os.path.join(tmpdir, "server.pem"),
            "key": os.path.join(tmpdir, "server.key")}


def tls_context(paths: dict[str, str]) -> ssl.SSLContext:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(paths["cert"], paths["key"])
    return ctx
