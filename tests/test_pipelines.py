import re

import pytest

from conftest import TRUNCATION_CASES, check_truncated
from corvane import PipelineContext, PipelineStepOutput


def test_fresh_context_is_empty():
    ctx = PipelineContext()
    assert repr(ctx) == "PipelineContext(data_keys=0, messages=0)"
    assert ctx.get("missing") is None
    assert ctx.get_string("missing") is None


def test_context_takes_no_arguments():
    with pytest.raises(TypeError):
        PipelineContext({"a": 1})


def test_set_replaces_and_repr_counts_distinct_keys():
    ctx = PipelineContext()
    ctx.set("a", 1)
    ctx.set("b", [1])
    assert repr(ctx) == "PipelineContext(data_keys=2, messages=0)"
    ctx.set("a", {"x": "y"})
    assert repr(ctx) == "PipelineContext(data_keys=2, messages=0)"
    assert ctx.get("a") == {"x": "y"}
    # Keys are compared exactly: no case folding, no normalisation.
    ctx.set("A", 2)
    ctx.set("", 3)
    assert repr(ctx) == "PipelineContext(data_keys=4, messages=0)"
    assert (ctx.get("a"), ctx.get("A"), ctx.get("")) == ({"x": "y"}, 2, 3)


def test_set_none_stores_an_entry():
    ctx = PipelineContext()
    ctx.set("n", None)
    assert ctx.get("n") is None
    assert repr(ctx) == "PipelineContext(data_keys=1, messages=0)"


@pytest.mark.parametrize(
    "value, expected",
    [
        pytest.param("text", "text", id="str"),
        pytest.param("", "", id="empty-str"),
        pytest.param((1, 2), "(1, 2)", id="tuple-becomes-text"),
        pytest.param(b"\x00", "b'\\x00'", id="bytes-become-text"),
        pytest.param(10**400, "1" + "0" * 400, id="huge-int-becomes-text"),
        pytest.param(42, None, id="int"),
        pytest.param(1.5, None, id="float"),
        pytest.param(True, None, id="bool"),
        pytest.param(None, None, id="none"),
        pytest.param(["a"], None, id="list-of-str"),
        pytest.param({"a": "b"}, None, id="dict"),
    ],
)
def test_get_string_only_returns_texts(value, expected):
    ctx = PipelineContext()
    ctx.set("k", value)
    assert ctx.get_string("k") == expected


def test_metadata_is_kept_apart_from_data():
    ctx = PipelineContext()
    ctx.set_metadata("k", "meta")
    assert ctx.get("k") is None
    assert ctx.get_string("k") is None
    assert repr(ctx) == "PipelineContext(data_keys=0, messages=0)"
    ctx.set("k", "data")
    ctx.set_metadata("k", {"replaced": True})
    assert ctx.get("k") == "data"


def test_step_output_defaults():
    out = PipelineStepOutput("hello")
    assert out.text == "hello"
    assert out.data is None
    assert out.continue_pipeline is True
    assert repr(out) == "PipelineStepOutput(text='hello', continue=true)"


def test_step_output_requires_text():
    with pytest.raises(TypeError):
        PipelineStepOutput()


def test_step_output_builders_return_copies():
    original = PipelineStepOutput("t")
    with_data = original.with_data({"b": 1, "a": [1, None]})
    stopped = original.stop()

    assert original.data is None and original.continue_pipeline is True
    assert with_data is not original and stopped is not original
    assert with_data.data == {"a": [1, None], "b": 1}
    assert list(with_data.data) == ["a", "b"]
    assert with_data.continue_pipeline is True
    assert stopped.continue_pipeline is False and stopped.data is None
    assert repr(stopped) == "PipelineStepOutput(text='t', continue=false)"

    # Each builder keeps what the other set.
    both = stopped.with_data([1]).stop()
    assert (both.text, both.data, both.continue_pipeline) == ("t", [1], False)
    replaced = with_data.with_data("second")
    assert replaced.data == "second" and with_data.data == {"a": [1, None], "b": 1}


def test_step_output_data_is_a_fresh_object_each_time():
    out = PipelineStepOutput("t").with_data({"items": [1]})
    out.data["items"].append(2)
    assert out.data == {"items": [1]}


def shown_text(text_repr: str) -> str:
    match = re.fullmatch(r"PipelineStepOutput\(text='(.*)', continue=true\)", text_repr, re.S)
    assert match, text_repr
    return match.group(1)


@pytest.mark.parametrize("text", TRUNCATION_CASES)
def test_step_output_repr_truncates_text(text):
    out = PipelineStepOutput(text)
    check_truncated(text, shown_text(repr(out)))
    # Only the repr is shortened.
    assert out.text == text


def test_step_output_repr_fifty_one_bytes():
    assert repr(PipelineStepOutput("x" * 51)) == "PipelineStepOutput(text='" + "x" * 50 + "...', continue=true)"
