"""Conversion of Python values to the library's JSON values and back.

PipelineContext.set/get and PipelineStepOutput.with_data/data are plain round trips
through the conversion, so they show its rules directly.
"""

import collections
import enum
import math

import pytest

from corvane import (
    ImageQuality,
    ImageRequest,
    ImageSize,
    PipelineContext,
    PipelineStepOutput,
    Session,
    SessionMessage,
)


def via_context(value):
    ctx = PipelineContext()
    ctx.set("k", value)
    return ctx.get("k")


def via_step_output(value):
    return PipelineStepOutput("t").with_data(value).data


ROUND_TRIPS = [via_context, via_step_output]


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class IndexAndFloat(Index):
    def __float__(self):
        return 0.5


class MyInt(int):
    def __str__(self):
        return "not a number"


class MyFloat(float):
    pass


class MyStr(str):
    pass


class MyList(list):
    pass


class MyDict(dict):
    pass


class Color(enum.IntEnum):
    RED = 3


class Plain:
    def __str__(self):
        return "plain!"


class Boom(Exception):
    pass


class StrRaises:
    def __str__(self):
        raise Boom("no text for you")


# (input, expected output, expected type)
def _raise_type_error(self):
    raise TypeError("not an integer")


SCALARS = [
    pytest.param(None, None, type(None), id="none"),
    pytest.param(True, True, bool, id="true"),
    pytest.param(False, False, bool, id="false"),
    pytest.param(0, 0, int, id="zero"),
    pytest.param(-5, -5, int, id="negative"),
    pytest.param(2**63 - 1, 2**63 - 1, int, id="i64-max"),
    pytest.param(-(2**63), -(2**63), int, id="i64-min"),
    pytest.param(2**63, float(2**63), float, id="2**63-float"),
    pytest.param(2**64 + 1, float(2**64 + 1), float, id="beyond-u64-float"),
    pytest.param(-(2**63) - 1, float(-(2**63) - 1), float, id="below-i64-float"),
    pytest.param(10**400, "1" + "0" * 400, str, id="beyond-float-text"),
    pytest.param(1.0, 1.0, float, id="float-one-stays-float"),
    pytest.param(-2.5, -2.5, float, id="float"),
    pytest.param(float("nan"), None, type(None), id="nan"),
    pytest.param(float("inf"), None, type(None), id="inf"),
    pytest.param(float("-inf"), None, type(None), id="-inf"),
    pytest.param("", "", str, id="empty-str"),
    pytest.param("héllo ✓ 😀", "héllo ✓ 😀", str, id="unicode-str"),
    pytest.param("a\x00b", "a\x00b", str, id="nul-in-str"),
    pytest.param((1, 2), "(1, 2)", str, id="tuple-text"),
    pytest.param({3}, "{3}", str, id="set-text"),
    pytest.param(frozenset(), "frozenset()", str, id="frozenset-text"),
    pytest.param(b"xy", "b'xy'", str, id="bytes-text"),
    pytest.param(Plain(), "plain!", str, id="object-text"),
    pytest.param(Index(7), 7, int, id="__index__"),
    pytest.param(Index(-7), -7, int, id="__index__-negative"),
    pytest.param(Index(2**70), float(2**70), float, id="__index__-too-big-float"),
    pytest.param(Floaty(2.5), 2.5, float, id="__float__"),
    pytest.param(Floaty(float("nan")), None, type(None), id="__float__-nan"),
    pytest.param(IndexAndFloat(4), 4, int, id="__index__-before-__float__"),
    pytest.param(MyInt(9), 9, int, id="int-subclass"),
    pytest.param(Color.RED, 3, int, id="int-enum"),
    pytest.param(MyFloat(0.25), 0.25, float, id="float-subclass"),
    pytest.param(MyStr("s"), "s", str, id="str-subclass"),
    # The number rules come before the str, list and dict rules, also for subclasses.
    pytest.param(type("IndexStr", (str,), {"__index__": lambda self: 5})("x"), 5, int, id="str-subclass-with-__index__"),
    pytest.param(type("FloatList", (list,), {"__float__": lambda self: 1.5})([1]), 1.5, float, id="list-subclass-with-__float__"),
    pytest.param(type("IndexFloat", (float,), {"__index__": lambda self: 2})(2.75), 2, int, id="float-subclass-with-__index__"),
    pytest.param(type("IndexDict", (dict,), {"__index__": lambda self: -1})(), -1, int, id="dict-subclass-with-__index__"),
    # An __index__ that says "not an integer" (TypeError) lets the next rules apply.
    pytest.param(type("NotIndex", (), {"__index__": _raise_type_error, "__float__": lambda self: 0.5})(), 0.5, float,
                 id="__index__-type-error-then-__float__"),
    pytest.param(type("NotEither", (), {"__index__": _raise_type_error, "__str__": lambda self: "t"})(), "t", str,
                 id="__index__-type-error-then-text"),
]


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
@pytest.mark.parametrize("value, expected, kind", SCALARS)
def test_scalar_conversion(round_trip, value, expected, kind):
    out = round_trip(value)
    assert type(out) is kind
    assert out == expected


def test_negative_zero_keeps_its_sign():
    out = via_context(-0.0)
    assert out == 0.0 and math.copysign(1.0, out) == -1.0


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
def test_containers_convert_recursively_with_keys_sorted(round_trip):
    value = {
        "é": 1,
        "b": [3, (4,), {"z": None, "a": True}],
        "B": MyList([1, MyDict(y=2, x=1)]),
        "aa": collections.OrderedDict([("2", 2), ("10", 10)]),
        "a": {},
    }
    out = round_trip(value)
    assert out == {
        "B": [1, {"x": 1, "y": 2}],
        "a": {},
        "aa": {"10": 10, "2": 2},
        "b": [3, "(4,)", {"a": True, "z": None}],
        "é": 1,
    }
    # Ascending byte order of the keys, at every level; the results are plain dicts and lists.
    assert list(out) == ["B", "a", "aa", "b", "é"]
    assert list(out["aa"]) == ["10", "2"]
    assert list(out["b"][2]) == ["a", "z"]
    assert type(out["B"]) is list and type(out["B"][1]) is dict


def test_stored_value_is_a_copy_both_ways():
    ctx = PipelineContext()
    original = {"items": [1, 2]}
    ctx.set("k", original)
    original["items"].append(3)
    first = ctx.get("k")
    first["items"].append(4)
    assert ctx.get("k") == {"items": [1, 2]}
    assert ctx.get("k") is not first


def nested_list(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def nested_dict(depth):
    value = {}
    for _ in range(depth - 1):
        value = {"k": value}
    return value


def depth_of(value):
    depth = 0
    while isinstance(value, (list, dict)):
        depth += 1
        if not value:
            break
        value = value[0] if isinstance(value, list) else value["k"]
    return depth


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
@pytest.mark.parametrize("build", [nested_list, nested_dict])
def test_thousand_levels_round_trip(round_trip, build):
    out = round_trip(build(1000))
    assert depth_of(out) == 1000


def test_thousand_levels_with_a_scalar_at_the_bottom_round_trip():
    value = [1]
    for _ in range(999):
        value = [value]
    out = via_context(value)
    for _ in range(999):
        out = out[0]
    assert out == [1]


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
@pytest.mark.parametrize("build", [nested_list, nested_dict], ids=["lists", "dicts"])
def test_hundred_thousand_levels_raise_recursion_error(round_trip, build):
    value = build(100_000)
    with pytest.raises(RecursionError):
        round_trip(value)


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
def test_self_containing_structures_raise_recursion_error(round_trip):
    loop = [1]
    loop.append(loop)
    with pytest.raises(RecursionError):
        round_trip(loop)
    d = {}
    d["me"] = [d]
    with pytest.raises(RecursionError):
        round_trip(d)


def test_deep_nesting_inside_a_dict_value_also_fails_cleanly():
    ctx = PipelineContext()
    ctx.set_metadata("m", 1)
    with pytest.raises(RecursionError):
        ctx.set_metadata("m", {"deep": nested_list(100_000)})


# Values whose conversion fails, with the exception it must raise.
FAILING = [
    pytest.param({1: "a"}, TypeError, id="int-key"),
    pytest.param({None: 1}, TypeError, id="none-key"),
    pytest.param({("t",): 1}, TypeError, id="tuple-key"),
    pytest.param({"ok": 1, "nested": {"deeper": [0, {2.5: "x"}]}}, TypeError, id="non-str-key-deep-in-dict"),
    pytest.param([1, [2, [3, {4: 4}]]], TypeError, id="non-str-key-deep-in-lists"),
    pytest.param(StrRaises(), Boom, id="str-raises"),
    pytest.param([1, {"a": StrRaises()}], Boom, id="str-raises-nested"),
    pytest.param("\ud800", ValueError, id="lone-surrogate"),
    pytest.param(["ok", "x\udfffy"], ValueError, id="lone-surrogate-nested"),
    pytest.param({"\ud83d": 1}, ValueError, id="lone-surrogate-key"),
]


@pytest.mark.parametrize("value, exc", FAILING)
def test_failed_set_raises_and_keeps_previous_value(value, exc):
    ctx = PipelineContext()
    ctx.set("k", {"previous": [1, 2]})
    with pytest.raises(exc):
        ctx.set("k", value)
    assert ctx.get("k") == {"previous": [1, 2]}
    assert repr(ctx) == "PipelineContext(data_keys=1, messages=0)"
    # A failure on a new key stores nothing either.
    with pytest.raises(exc):
        ctx.set("new", value)
    assert ctx.get("new") is None
    assert repr(ctx) == "PipelineContext(data_keys=1, messages=0)"


@pytest.mark.parametrize("value, exc", FAILING)
def test_failed_with_data_raises_and_leaves_output_alone(value, exc):
    out = PipelineStepOutput("t").with_data([1])
    with pytest.raises(exc):
        out.with_data(value)
    assert out.data == [1]


def test_exception_from_str_is_propagated_as_is():
    ctx = PipelineContext()
    with pytest.raises(Boom, match="no text for you"):
        ctx.set("k", StrRaises())


@pytest.mark.parametrize("method", ["__index__", "__float__"])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, MemoryError, ValueError])
def test_errors_of_number_conversions_abort_the_conversion(method, exc):
    # Only "not convertible" errors fall through to the next rule; anything else
    # (Ctrl-C above all) propagates as it is.
    def fail(self):
        raise exc("from the conversion")

    value = type("Bad", (), {method: fail, "__str__": lambda self: "text"})()
    ctx = PipelineContext()
    with pytest.raises(exc, match="from the conversion"):
        ctx.set("k", value)
    assert ctx.get("k") is None


def test_non_str_key_error_names_the_key_type():
    with pytest.raises(TypeError, match="int"):
        PipelineContext().set("k", {1: "a"})


def test_list_mutated_by_str_during_conversion_does_not_crash():
    items = []

    class Shrinker:
        def __str__(self):
            items.clear()
            return "gone"

    items.extend([Shrinker(), 1, 2, 3])
    out = via_context(items)
    assert out[0] == "gone"
    assert len(out) <= 4


def test_dict_mutated_by_str_during_conversion_does_not_crash():
    data = {}

    class Grower:
        def __str__(self):
            data.clear()
            data.update({f"n{i}": i for i in range(100)})
            return "grown"

    data.update(a=Grower(), b=1)
    out = via_context(data)
    assert isinstance(out, dict)


# Argument conventions ---------------------------------------------------------------

STR_ARGUMENTS = [
    pytest.param(lambda v: PipelineContext().get(v), "key", id="get"),
    pytest.param(lambda v: PipelineContext().set(v, 1), "key", id="set"),
    pytest.param(lambda v: PipelineContext().get_string(v), "key", id="get_string"),
    pytest.param(lambda v: PipelineContext().set_metadata(v, 1), "key", id="set_metadata"),
    pytest.param(lambda v: PipelineStepOutput(v), "text", id="PipelineStepOutput"),
    pytest.param(lambda v: ImageRequest(v), "prompt", id="ImageRequest"),
    pytest.param(lambda v: ImageRequest("p").with_model(v), "model", id="with_model"),
    pytest.param(lambda v: ImageRequest("p").with_user(v), "user", id="with_user"),
    pytest.param(lambda v: Session(v), "id", id="Session"),
    pytest.param(lambda v: SessionMessage.user(v), "content", id="SessionMessage.user"),
    pytest.param(lambda v: SessionMessage.assistant("c", v), "agent", id="SessionMessage.assistant-agent"),
]


@pytest.mark.parametrize("call, name", STR_ARGUMENTS)
@pytest.mark.parametrize("bad", [1, b"bytes"], ids=["int", "bytes"])
def test_wrong_type_for_str_argument_names_it(call, name, bad):
    with pytest.raises(TypeError) as info:
        call(bad)
    message = str(info.value)
    assert message.startswith(f"argument '{name}': ")
    assert type(bad).__name__ in message


@pytest.mark.parametrize("call, name", [p for p in STR_ARGUMENTS if p.id != "SessionMessage.assistant-agent"])
def test_none_for_required_str_argument_names_it(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(None)


@pytest.mark.parametrize("call, name", STR_ARGUMENTS)
def test_lone_surrogate_in_str_argument_is_a_value_error(call, name):
    with pytest.raises(ValueError, match=f"argument '{name}'"):
        call("bad\ud800")


def test_str_arguments_accept_str_subclasses_and_keywords():
    ctx = PipelineContext()
    ctx.set(key=MyStr("k"), value=1)
    assert ctx.get(key="k") == 1
    assert PipelineStepOutput(text=MyStr("t")).text == "t"


@pytest.mark.parametrize(
    "n, exc",
    [
        pytest.param(-1, OverflowError, id="negative"),
        pytest.param(-(2**70), OverflowError, id="very-negative"),
        pytest.param(2**32, OverflowError, id="2**32"),
        pytest.param(2**64, OverflowError, id="2**64"),
        pytest.param(Index(2**32), OverflowError, id="__index__-too-big"),
        pytest.param(1.0, TypeError, id="float"),
        pytest.param("3", TypeError, id="str"),
        pytest.param(None, TypeError, id="none"),
    ],
)
def test_unsigned_argument_rejections(n, exc):
    with pytest.raises(exc, match="argument 'n'"):
        ImageRequest("p").with_n(n)


@pytest.mark.parametrize("n", [0, 1, 2**32 - 1, Index(3), Color.RED], ids=["0", "1", "u32-max", "__index__", "int-enum"])
def test_unsigned_argument_accepts_in_range_integers(n):
    assert isinstance(ImageRequest("p").with_n(n), ImageRequest)


@pytest.mark.parametrize(
    "call, name",
    [
        pytest.param(lambda r: r.with_size(ImageQuality.hd()), "size", id="with_size"),
        pytest.param(lambda r: r.with_quality(ImageSize.size_256x256()), "quality", id="with_quality"),
        pytest.param(lambda r: r.with_style("vivid"), "style", id="with_style"),
        pytest.param(lambda r: r.with_response_format(None), "format", id="with_response_format"),
    ],
)
def test_wrong_class_argument_names_it(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(ImageRequest("p"))


# Borrow rule -----------------------------------------------------------------------


class CallsBack:
    """A value whose str() runs `action` while the library is converting it."""

    def __init__(self, action):
        self.action = action

    def __str__(self):
        self.action()
        return "text"


READS = [
    pytest.param(lambda c: c.get("x"), id="get"),
    pytest.param(lambda c: c.get_string("x"), id="get_string"),
    pytest.param(lambda c: repr(c), id="repr"),
]
WRITES = [
    pytest.param(lambda c: c.set("x", 1), id="set"),
    pytest.param(lambda c: c.set_metadata("x", 1), id="set_metadata"),
]
OUTER_WRITES = [
    pytest.param(lambda c, v: c.set("k", v), id="in-set"),
    pytest.param(lambda c, v: c.set_metadata("k", v), id="in-set_metadata"),
]


@pytest.mark.parametrize("outer", OUTER_WRITES)
@pytest.mark.parametrize(
    "inner, message",
    [pytest.param(p.values[0], "Already mutably borrowed", id=p.id) for p in READS]
    + [pytest.param(p.values[0], "Already borrowed", id=p.id) for p in WRITES],
)
def test_reentering_a_context_during_a_change_fails(outer, inner, message):
    ctx = PipelineContext()
    ctx.set("k", "before")
    with pytest.raises(RuntimeError) as info:
        outer(ctx, [CallsBack(lambda: inner(ctx))])
    assert str(info.value) == message
    # Nothing was stored by either call, and the context is usable again.
    assert ctx.get("k") == "before"
    assert ctx.get("x") is None
    ctx.set("k", [CallsBack(lambda: None)])
    assert ctx.get("k") == ["text"]
    assert repr(ctx) == "PipelineContext(data_keys=1, messages=0)"


def test_reentering_another_context_is_fine():
    ctx, other = PipelineContext(), PipelineContext()
    other.set("x", "y")
    seen = []
    ctx.set("k", CallsBack(lambda: (seen.append(other.get("x")), other.set("z", 1))))
    assert seen == ["y"]
    assert ctx.get("k") == "text"
    assert other.get("z") == 1


def test_callback_catching_the_borrow_error_leaves_context_consistent():
    ctx = PipelineContext()
    errors = []

    def sneaky():
        try:
            ctx.set("x", 1)
        except RuntimeError as e:
            errors.append(str(e))

    ctx.set("k", CallsBack(sneaky))
    assert errors == ["Already borrowed"]
    assert ctx.get("k") == "text"
    assert ctx.get("x") is None
