"""Evaluation records: test cases, verdicts, suite results."""
import math

import pytest

from corvane import EvalResult, SuiteResult, SuiteStats
from corvane import TestCase as Case  # not collected by pytest as a test class


def test_new_case():
    c = Case("What is 2+2?", "4")
    assert (c.input, c.expected, c.tags, c.weight) == ("What is 2+2?", "4", [], 1.0)
    assert repr(c) == "TestCase(input='What is 2+2?...', expected='4...')"


@pytest.mark.parametrize(
    "text, shown",
    [
        ("a" * 25, "a" * 20),
        ("", ""),
        ("é" * 25, "é" * 20),          # characters, not bytes
        ("😀" * 21 + "x", "😀" * 20),
        ("ab\u0301" * 10, ("ab\u0301" * 7)[:20]),  # scalar values, not graphemes
    ],
)
def test_case_repr_cuts_at_20_characters(text, shown):
    assert repr(Case(text, text)) == f"TestCase(input='{shown}...', expected='{shown}...')"


def test_case_with_methods_copy():
    c = Case("i", "e")
    d = c.with_tag("math").with_tag("math").with_weight(-3.5).with_metadata("k", "v").with_metadata("k", "w")
    assert (d.tags, d.weight) == (["math", "math"], -3.5)
    assert (c.tags, c.weight) == ([], 1.0)
    assert math.isnan(c.with_weight(math.nan).weight)


@pytest.mark.parametrize(
    "make, passed, score, reason, shown",
    [
        (EvalResult.pass_result, True, 1.0, None, "EvalResult(passed, score=1)"),
        (lambda: EvalResult.fail_result("wrong"), False, 0.0, "wrong", "EvalResult(failed, score=0, reason='wrong')"),
        (lambda: EvalResult.partial(0.5, "half"), True, 0.5, "half", "EvalResult(passed, score=0.5)"),
        (lambda: EvalResult.partial(0.49, "x"), False, 0.49, "x", "EvalResult(failed, score=0.49, reason='x')"),
        (lambda: EvalResult.partial(1.7, "x"), True, 1.0, "x", "EvalResult(passed, score=1)"),
        (lambda: EvalResult.partial(-2.0, "x"), False, 0.0, "x", "EvalResult(failed, score=0, reason='x')"),
        (lambda: EvalResult.partial(math.inf, "x"), True, 1.0, "x", "EvalResult(passed, score=1)"),
        (lambda: EvalResult.partial(0.1 + 0.2, ""), False, 0.30000000000000004, "",
         "EvalResult(failed, score=0.30000000000000004, reason='')"),
    ],
)
def test_eval_results(make, passed, score, reason, shown):
    r = make()
    assert (r.is_passed(), r.score, r.reason) == (passed, score, reason)
    assert repr(r) == shown


def test_nan_partial_fails_and_stays_nan():
    r = EvalResult.partial(math.nan, "n")
    assert not r.is_passed() and math.isnan(r.score)
    assert repr(r) == "EvalResult(failed, score=NaN, reason='n')"


@pytest.mark.parametrize(
    "call, arg",
    [
        (lambda: Case("i", None), "expected"),
        (lambda: Case("i", "e").with_weight("heavy"), "weight"),
        (lambda: Case("i", "e").with_metadata("k", 1), "value"),
        (lambda: EvalResult.partial("0.5", "x"), "score"),
        (lambda: EvalResult.fail_result(None), "reason"),
    ],
)
def test_bad_arguments(call, arg):
    with pytest.raises(TypeError, match=f"argument '{arg}'"):
        call()


@pytest.mark.parametrize("cls", [SuiteResult, SuiteStats, EvalResult])
def test_no_public_constructor(cls):
    with pytest.raises(TypeError):
        cls()
