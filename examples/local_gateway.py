"""A tiny OpenAI-style gateway for the demo, on the standard library only.

It plays a model that knows one trick: when tools are offered and the conversation
has no tool result yet, it asks for the first tool with arguments taken from the
user's message; once a tool result is present it answers with it. Streaming
requests get the answer word by word as Server-Sent Events. Embeddings are
deterministic bag-of-letters vectors, so similar texts get similar vectors.

    with LocalGateway() as gw:
        client = corvane.BraskClient(api_key="demo", base_url=gw.url)
"""
from __future__ import annotations

import json
import math
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def embed(text: str, dims: int = 64) -> list[float]:
    vec = [0.0] * dims
    for word in text.lower().split():
        for i, ch in enumerate(word):
            vec[(ord(ch) * 31 + i) % dims] += 1.0
    norm = math.sqrt(sum(v * v for v in vec)) or 1.0
    return [v / norm for v in vec]


def answer_for(body: dict) -> dict:
    messages = body.get("messages", [])
    tools = body.get("tools") or []
    last = messages[-1] if messages else {}
    if tools and not any(m.get("role") == "tool" for m in messages):
        name = tools[0]["function"]["name"]
        words = [w.strip("?!.,") for w in str(last.get("content", "")).split()]
        city = next((w for w in reversed(words) if w[:1].isupper()), "Paris")
        return {
            "role": "assistant",
            "content": None,
            "tool_calls": [{
                "id": "call_1",
                "type": "function",
                "function": {"name": name, "arguments": json.dumps({"city": city})},
            }],
        }
    tool_results = [m["content"] for m in messages if m.get("role") == "tool"]
    if tool_results:
        return {"role": "assistant", "content": f"Here is what the tool found: {tool_results[-1]}"}
    return {"role": "assistant", "content": f"You said: {last.get('content', '')}"}


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args) -> None:  # keep the demo's output readable
        pass

    def _send(self, status: int, payload: bytes, content_type: str = "application/json") -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self) -> None:
        if self.path.endswith("/models"):
            models = {"object": "list", "data": [
                {"id": "demo-model", "object": "model", "created": 1700000000, "owned_by": "demo"}]}
            self._send(200, json.dumps(models).encode())
        else:
            self._send(404, b'{"error": {"message": "no such path"}}')

    def do_POST(self) -> None:
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if self.path.endswith("/embeddings"):
            inputs = body.get("input")
            inputs = [inputs] if isinstance(inputs, str) else inputs
            data = [{"object": "embedding", "index": i, "embedding": embed(t)} for i, t in enumerate(inputs)]
            reply = {"object": "list", "data": data, "model": body.get("model", "demo-embed"),
                     "usage": {"prompt_tokens": 1, "total_tokens": 1}}
            self._send(200, json.dumps(reply).encode())
            return
        if not self.path.endswith("/chat/completions"):
            self._send(404, b'{"error": {"message": "no such path"}}')
            return
        message = answer_for(body)
        model = body.get("model", "demo-model")
        if body.get("stream"):
            words = (message.get("content") or "").split(" ")
            events = []
            for i, w in enumerate(words):
                delta = {"content": w if i == 0 else " " + w}
                if i == 0:
                    delta["role"] = "assistant"
                events.append({"id": "chatcmpl-demo", "object": "chat.completion.chunk", "created": 1700000000,
                               "model": model, "choices": [{"index": 0, "delta": delta, "finish_reason": None}]})
            stream = "".join(f"data: {json.dumps(e)}\n\n" for e in events) + "data: [DONE]\n\n"
            self._send(200, stream.encode(), "text/event-stream")
            return
        reply = {
            "id": "chatcmpl-demo", "object": "chat.completion", "created": 1700000000, "model": model,
            "choices": [{"index": 0, "message": message,
                         "finish_reason": "tool_calls" if message.get("tool_calls") else "stop"}],
            "usage": {"prompt_tokens": 12, "completion_tokens": 8, "total_tokens": 20},
        }
        self._send(200, json.dumps(reply).encode())


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # the demo opens a few hundred connections at once


class LocalGateway:
    """Serves on 127.0.0.1 on an ephemeral port from a background thread."""

    def __init__(self) -> None:
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/v1"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self) -> "LocalGateway":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._server.server_close()
