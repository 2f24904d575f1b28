"""The wire records as Python sees them: message lists in, completions, chunks,
embeddings and model lists out, through the clients against a scripted gateway."""

import json

import pytest

import corvane
from support.gateway import Reply, chunk, completion


@pytest.fixture
def client(gw):
    return corvane.BraskClient(api_key="k", base_url=gw.url)


def sent_messages(gw):
    return gw.last.json()["messages"]


# ------------------------------------------------------------------ message lists in

def test_messages_keep_order_role_and_content_only(client, gw):
    class Msgs(list):
        pass

    msgs = Msgs([
        {"role": "system", "content": "be brief"},
        {"role": "user", "content": "héllo \"quoted\"\n\x01 😀", "name": "ignored", "extra": object()},
        {"role": "assistant"},
        {"role": "custom-role", "content": ""},
    ])
    client.complete(msgs)
    assert gw.last.body.startswith(b'{"messages":[{"content":"be brief","role":"system"},')
    assert sent_messages(gw) == [
        {"content": "be brief", "role": "system"},
        {"content": "héllo \"quoted\"\n\x01 😀", "role": "user"},
        {"role": "assistant"},  # no content member at all, not null
        {"content": "", "role": "custom-role"},
    ]
    assert b'\\n\\u0001 ' in gw.last.body  # control characters escaped


class Weird:
    pass


@pytest.mark.parametrize(
    "messages, exc, text",
    [
        ([{"content": "x"}], KeyError, "Missing 'role' key"),
        ([{"role": "user"}, {}], KeyError, "Missing 'role' key"),
        ([{"role": "user", "content": None}], TypeError, "'NoneType' object cannot be converted to 'str'"),
        ([{"role": 1}], TypeError, "'int' object cannot be converted to 'str'"),
        ([{"role": "user", "content": b"x"}], TypeError, "'bytes' object cannot be converted to 'str'"),
        ([("user", "x")], TypeError, "'tuple' object cannot be converted to 'dict'"),
        ([Weird()], TypeError, "'Weird' object cannot be converted to 'dict'"),
        (({"role": "user"},), TypeError, "argument 'messages'"),
        ("user", TypeError, "argument 'messages'"),
        ([{"role": "\ud800"}], UnicodeEncodeError, "surrogates not allowed"),
    ],
)
def test_bad_message_lists_fail_before_sending(client, gw, messages, exc, text):
    with pytest.raises(exc) as info:
        client.complete(messages)
    assert text in (info.value.args[0] if exc is KeyError else str(info.value))
    assert gw.requests == []


def test_element_tuple_error_does_not_name_the_argument(client):
    with pytest.raises(TypeError) as info:
        client.complete([("user", "x")])
    assert "argument" not in str(info.value)


def test_list_changed_during_conversion_is_safe(client, gw):
    class Key(str):
        # Runs Python code in the middle of a dict lookup of "role".
        def __hash__(self):
            return hash("role")

        def __eq__(self, other):
            msgs.clear()
            return str.__eq__(self, other)

    msgs = [{Key("role"): "user", "content": "a"}] + [{"role": "user"}] * 5
    client.complete(msgs)
    assert msgs == []  # the lookup did run Python code
    assert sent_messages(gw) == [{"content": "a", "role": "user"}]


def test_many_and_large_messages_round_trip(client, gw):
    big = "x" * 1_000_000
    msgs = [{"role": "user", "content": str(i)} for i in range(2000)] + [{"role": "user", "content": big}]
    client.complete(msgs)
    got = sent_messages(gw)
    assert len(got) == 2001 and got[-1]["content"] == big and got[1999]["content"] == "1999"


# ------------------------------------------------------------------ completions out

def test_completion_dict_shape_and_key_order(client, gw):
    body = completion("Hi", tool_calls=[{"id": "t1", "type": "function", "function": {"name": "f", "arguments": "{}"}}])
    body["choices"][0]["message"]["name"] = "bot"
    body["choices"].append({"index": 1, "message": {"role": "assistant", "content": None}})
    body["unknown"] = {"deep": [1, 2, {"x": None}]}
    gw.push(Reply.json(body))
    out = client.complete([{"role": "user", "content": "q"}])
    assert list(out) == ["id", "object", "created", "model", "choices", "usage"]
    assert out["choices"] == [
        {"index": 0, "message": {"role": "assistant", "content": "Hi"}, "finish_reason": "stop"},
        {"index": 1, "message": {"role": "assistant", "content": None}, "finish_reason": None},
    ]
    assert list(out["choices"][0]) == ["index", "message", "finish_reason"]
    assert list(out["usage"]) == ["prompt_tokens", "completion_tokens", "total_tokens"]


def test_completion_without_usage_has_no_usage_key(client, gw):
    gw.push(Reply.json(completion("x", usage=False)))
    assert "usage" not in client.complete([{"role": "user"}])
    body = completion("x")
    body["usage"] = None
    gw.push(Reply.json(body))
    assert "usage" not in client.complete([{"role": "user"}])


def _drop(path):
    def edit(body):
        node = body
        for k in path[:-1]:
            node = node[k]
        del node[path[-1]]
    return edit


def _set(path, value):
    def edit(body):
        node = body
        for k in path[:-1]:
            node = node[k]
        node[path[-1]] = value
    return edit


@pytest.mark.parametrize(
    "edit",
    [
        pytest.param(_drop(["object"]), id="no-object"),
        pytest.param(_drop(["choices", 0, "message", "role"]), id="no-role"),
        pytest.param(_set(["created"], "yesterday"), id="created-text"),
        pytest.param(_set(["choices", 0, "index"], -1), id="negative-index"),
        pytest.param(_set(["choices", 0, "message", "tool_calls"], [{"id": None}]), id="null-tool-call-id"),
        pytest.param(_set(["usage", "total_tokens"], 2**32), id="usage-overflow"),
    ],
)
def test_malformed_completion_is_a_network_error(client, gw, edit):
    body = completion("x")
    edit(body)
    gw.push(Reply.json(body))
    with pytest.raises(RuntimeError, match=r"^Network error: "):
        client.complete([{"role": "user"}])


def test_tool_call_without_id_and_type_reads_as_empty(client, gw):
    gw.push(Reply.json(completion("x", tool_calls=[{"function": {"name": "f"}}])))
    assert client.complete([{"role": "user"}])["choices"][0]["message"]["content"] == "x"


# ------------------------------------------------------------------ embeddings and models

def test_embedding_dict_widens_32_bit_components(client, gw):
    gw.push(Reply.json({"object": "list", "model": "e", "usage": {"prompt_tokens": 1, "total_tokens": 1},
                        "data": [{"object": "embedding", "index": 0, "embedding": [0.1, 1, -2.5, 1e-50]}]}))
    out = client.embed("t")
    assert list(out) == ["object", "model", "data", "usage"]
    assert list(out["data"][0]) == ["object", "index", "embedding"]
    assert out["data"][0]["embedding"] == [0.10000000149011612, 1.0, -2.5, 0.0]
    assert all(type(x) is float for x in out["data"][0]["embedding"])
    assert out["usage"] == {"prompt_tokens": 1, "total_tokens": 1}


def test_model_list_optional_members(client, gw):
    gw.push(Reply.json({"object": "list", "data": [{"id": "a", "object": "model"},
                                                   {"id": "b", "object": "model", "created": -1, "owned_by": "o"}]}))
    assert client.list_models() == {"object": "list", "data": [
        {"id": "a", "object": "model", "created": None, "owned_by": None},
        {"id": "b", "object": "model", "created": -1, "owned_by": "o"}]}


# ------------------------------------------------------------------ streamed chunks

@pytest.mark.asyncio
async def test_chunk_dicts(gw):
    gw.push(Reply.sse([
        chunk(role="assistant", content=""),
        {**chunk(), "choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {"arguments": "{"}}]},
                                 "finish_reason": None}]},
        chunk(finish_reason="stop"),
        "[DONE]",
    ]))
    c = corvane.AsyncBraskClient(api_key="k", base_url=gw.url)
    stream = await c.complete_stream([{"role": "user", "content": "q"}])
    got = [d async for d in stream]
    assert list(got[0]) == ["id", "object", "created", "model", "choices"]
    assert [ch["choices"][0]["delta"] for ch in got] == [
        {"role": "assistant", "content": ""},
        {"role": None, "content": None},  # tool-call deltas are not carried over
        {"role": None, "content": None},
    ]
    assert [ch["choices"][0]["finish_reason"] for ch in got] == [None, None, "stop"]
    assert json.loads(gw.last.body)["stream"] is True
