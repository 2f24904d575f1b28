"""Intent routing: word-match classification, scoring in 32-bit floats, priorities."""
import math
import struct

import pytest

from corvane import CommonIntents, Intent, IntentRoute, IntentRouter, RoutingDecision


def f32(x: float) -> float:
    """The 64-bit widening of the nearest 32-bit float."""
    return struct.unpack("f", struct.pack("f", x))[0]


def router(*routes, default=None, min_confidence=None):
    r = IntentRouter()
    for route in routes:
        r = r.route(route)
    if default is not None:
        r = r.default_agent(default)
    if min_confidence is not None:
        r = r.min_confidence(min_confidence)
    return r


# Intents ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "given, stored, shown",
    [
        (None, 1.0, "1"),
        (0.5, 0.5, "0.5"),
        (2.0, 1.0, "1"),
        (-1, 0.0, "0"),
        (0.3, f32(0.3), "0.3"),
        (1e300, 1.0, "1"),  # beyond float range: infinity, clamped
        (0.9000000357627869, f32(0.9000000357627869), "0.90000004"),
    ],
)
def test_intent_confidence_is_clamped_32_bit_float(given, stored, shown):
    i = Intent("code", "input")
    if given is not None:
        i = i.confidence(given)
    assert i.confidence_score == stored
    assert repr(i) == f"Intent(name='code', confidence={shown})"


def test_intent_builders_return_copies():
    i = Intent("n", "in")
    j = i.confidence(0.25).metadata("k", "v")
    assert (i.confidence_score, j.confidence_score) == (1.0, 0.25)
    assert (j.name, j.input) == ("n", "in")


@pytest.mark.parametrize("call", [
    lambda: Intent("n", "i").confidence(math.nan),
    lambda: IntentRouter().min_confidence(math.nan),
])
def test_nan_confidence_is_refused(call):
    with pytest.raises(ValueError, match="argument 'confidence': confidence must not be NaN"):
        call()


@pytest.mark.parametrize("call, arg", [
    (lambda: Intent(1, "i"), "name"),
    (lambda: Intent("n", "i").metadata("k", 1), "value"),
    (lambda: Intent("n", "i").confidence("high"), "confidence"),
    (lambda: IntentRoute("a").keyword(None), "keyword"),
    (lambda: IntentRoute("a").keywords("abc"), "keywords"),
    (lambda: IntentRoute("a").patterns(["ok", 3]), "patterns"),
    (lambda: IntentRoute("a").priority(1.5), "priority"),
    (lambda: IntentRouter().route("coder"), "route"),
    (lambda: IntentRouter().classify_and_route(None), "input"),
])
def test_wrong_argument_types_name_the_argument(call, arg):
    with pytest.raises(TypeError, match=f"argument '{arg}'"):
        call()


def test_str_given_for_a_word_list_is_refused_not_split():
    with pytest.raises(TypeError, match="a str cannot be extracted to a list"):
        IntentRoute("a").patterns("code")


@pytest.mark.parametrize("priority", [2**31, -(2**31) - 1, 2**80])
def test_priority_outside_32_bits_overflows(priority):
    with pytest.raises(OverflowError, match="argument 'priority'"):
        IntentRoute("a").priority(priority)


# Routes -------------------------------------------------------------------------------


def test_route_repr_shows_only_patterns_quoted():
    r = IntentRoute("coder").keywords(["x"]).keywords(["y"])
    assert repr(r) == "IntentRoute(agent='coder', patterns=[])"
    r = r.patterns(["a"]).pattern('say "hi"\n')
    assert repr(r) == "IntentRoute(agent='coder', patterns=[\"a\", \"say \\\"hi\\\"\\n\"])"
    assert r.agent == "coder"


def test_plural_builders_append_and_receiver_is_unchanged():
    base = IntentRoute("a").keywords(["one"])
    more = base.keywords(["two"])
    # Both keywords count in the classify phase: two keyword hits and no pattern.
    decision = router(more.pattern("zzz"), min_confidence=0).classify_and_route("one two")
    assert decision.agent == "a"
    d_base = router(base.pattern("zzz"), min_confidence=0).classify_and_route("two")
    assert d_base is None  # the receiver never got "two"


@pytest.mark.parametrize(
    "make, agent, patterns",
    [
        (CommonIntents.code, "coder", ["code", "programming", "development"]),
        (CommonIntents.task, "doer", ["task", "action", "do", "execute"]),
        (CommonIntents.search, "finder", ["search", "find", "lookup"]),
        (CommonIntents.greeting, "greeter", ["greeting", "hello", "hi", "hey"]),
        (CommonIntents.question, "helper", ["question", "help", "ask", "query"]),
    ],
)
def test_common_routes(make, agent, patterns):
    quoted = ", ".join(f'"{p}"' for p in patterns)
    assert repr(make(agent)) == f"IntentRoute(agent='{agent}', patterns=[{quoted}])"


def test_common_intents_has_no_constructor():
    with pytest.raises(TypeError):
        CommonIntents()
    with pytest.raises(TypeError):
        RoutingDecision()


# Routing ------------------------------------------------------------------------------


def test_code_route_scores_capped_at_one():
    d = router(CommonIntents.code("coder")).classify_and_route("Please debug this code")
    assert (d.agent, d.confidence, d.alternatives) == ("coder", 1.0, [])
    assert repr(d) == "RoutingDecision(agent='coder', confidence=1)"


def test_no_match_gives_none_or_the_default_agent():
    r = router(CommonIntents.code("coder"))
    assert r.classify_and_route("zzz") is None
    d = r.default_agent("fallback").classify_and_route("zzz")
    assert (d.agent, d.confidence, d.alternatives) == ("fallback", 0.0, [])
    assert repr(d) == "RoutingDecision(agent='fallback', confidence=0)"


def test_scores_are_32_bit_sums():
    # classify: pattern 0.5 + keyword 0.25 + 2 * 0.05 = 0.85; route: (0.8 + 0.1) * 0.85.
    r = router(IntentRoute("a").pattern("alpha").keyword("beta"))
    d = r.classify_and_route("alpha beta")
    expected = f32(f32(f32(0.8) + f32(0.1)) * f32(0.85))
    assert d.confidence == expected
    assert repr(d) == "RoutingDecision(agent='a', confidence=0.76500005)"


def test_priority_beats_score_and_loser_is_the_alternative():
    low = IntentRoute("low").pattern("code").keyword("x").priority(1)
    high = IntentRoute("high").pattern("code").keyword("x").priority(5)
    d = router(low, high).classify_and_route("code x")
    assert d.agent == "high"
    assert [a for a, _ in d.alternatives] == ["low"]
    assert d.alternatives[0][1] == d.confidence


def test_equal_priority_ranks_by_score_then_route_order():
    # Same pattern for all, so classify names the intent after the first route.
    first = IntentRoute("first").pattern("code").keyword("x")
    second = IntentRoute("second").pattern("code").keyword("x")
    better = IntentRoute("better").pattern("code").keywords(["x", "y"])
    d = router(first, second, better).classify_and_route("code x y")
    assert d.agent == "better"
    assert [a for a, _ in d.alternatives] == ["first", "second"]


def test_min_confidence_clamps_to_one():
    # Only a perfect score qualifies at 1.0; 0.76500005 falls back to the default.
    r = router(IntentRoute("a").pattern("alpha").keyword("beta"), default="d", min_confidence=1.5)
    assert r.classify_and_route("alpha beta").agent == "d"
    r2 = router(CommonIntents.code("coder"), min_confidence=1.5)
    assert r2.classify_and_route("Please debug this code").agent == "coder"


def test_upper_case_keyword_never_matches():
    r = router(IntentRoute("a").keyword("Code"), default="d", min_confidence=0)
    assert r.classify_and_route("Code").agent == "d"


def test_input_is_lower_cased_with_full_unicode_mapping():
    r = router(IntentRoute("a").pattern("straße").keyword("ärger"), min_confidence=0)
    d = r.classify_and_route("STRASSE? no: STRAẞE ÄRGER")
    assert d is not None and d.agent == "a"


def test_unknown_intent_matches_a_pattern_inside_its_name():
    # Nothing scores in classify, so the intent is "unknown" with confidence 0; the
    # pattern "know" still matches it in route_intent, scoring 0 against min 0.
    d = router(IntentRoute("k").pattern("know"), min_confidence=0).classify_and_route("zzz")
    assert (d.agent, d.confidence) == ("k", 0.0)


def test_router_is_immutable_and_repr_is_fixed():
    base = IntentRouter()
    extended = base.route(CommonIntents.code("coder"))
    assert base.classify_and_route("code") is None
    assert extended.classify_and_route("code") is not None
    assert repr(extended.default_agent("x").min_confidence(0.1)) == "IntentRouter()"


def test_confidence_beyond_float_range_overflows_with_the_argument_name():
    with pytest.raises(OverflowError, match="argument 'confidence'"):
        Intent("n", "i").confidence(10**400)
