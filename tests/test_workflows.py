"""Workflow and orchestrator records: builders that copy, step inputs read as JSON."""
import math

import pytest

from corvane import (
    OrchestrationResult,
    OrchestrationStepStatus,
    OrchestrationStrategy,
    OrchestratorConfig,
    Workflow,
    WorkflowStep,
)


def test_step_properties_and_repr():
    s = WorkflowStep("s1", "Fetch", "fetcher")
    assert (s.id, s.name, s.agent) == ("s1", "Fetch", "fetcher")
    assert repr(s) == "WorkflowStep(id='s1', name='Fetch', agent='fetcher')"


def test_step_builders_leave_receiver_unchanged():
    s = WorkflowStep("a", "A", "x")
    t = s.depends_on("b").depends_on("b").condition("ok").input(5)
    assert repr(t) == repr(s)
    assert t is not s


class Weird:
    def __str__(self):
        return "[1, 2]"


class Raising:
    def __str__(self):
        raise ValueError("no text")


class NotStr:
    def __str__(self):
        return 5


@pytest.mark.parametrize(
    "value",
    [5, [1, 2], '"word"', '{"k": 1}', "word", True, None, {"k": 1}, 1.5, math.nan, Weird(), "[" * 5000 + "]" * 5000],
)
def test_step_input_accepts_any_object(value):
    # The input itself is not readable from Python; the conversion must succeed.
    WorkflowStep("a", "A", "x").input(value)


@pytest.mark.parametrize("value, exc", [(Raising(), ValueError), (NotStr(), TypeError)])
def test_step_input_propagates_str_failures(value, exc):
    with pytest.raises(exc):
        WorkflowStep("a", "A", "x").input(value)


def test_workflow_steps_are_copies_in_order():
    s1, s2 = WorkflowStep("1", "one", "a"), WorkflowStep("2", "two", "b")
    w0 = Workflow("w", "W")
    w = w0.step(s1).step(s2)
    assert repr(w) == "Workflow(id='w', name='W', steps=2)"
    assert repr(w0) == "Workflow(id='w', name='W', steps=0)"
    assert [s.id for s in w.steps] == ["1", "2"]
    assert w.steps[0] is not s1
    assert (w.id, w.name) == ("w", "W")
    assert repr(w.max_parallel(4).timeout_secs(2**64 - 1)) == repr(w)


@pytest.mark.parametrize(
    "call, exc, arg",
    [
        (lambda: Workflow("w", "W").step("s"), TypeError, "step"),
        (lambda: Workflow("w", "W").max_parallel(-1), OverflowError, "max"),
        (lambda: Workflow("w", "W").timeout_secs(2**64), OverflowError, "secs"),
        (lambda: WorkflowStep("a", "A", 3), TypeError, "agent"),
        (lambda: WorkflowStep("a", "A", "x").condition(None), TypeError, "condition"),
        (lambda: OrchestratorConfig().strategy("fixed"), TypeError, "strategy"),
        (lambda: OrchestratorConfig().maintain_history(1), TypeError, "maintain"),
        (lambda: OrchestratorConfig().session_ttl_secs(2**63), OverflowError, "secs"),
        (lambda: OrchestratorConfig().min_routing_confidence("x"), TypeError, "confidence"),
    ],
)
def test_bad_arguments(call, exc, arg):
    with pytest.raises(exc, match=f"argument '{arg}'"):
        call()


@pytest.mark.parametrize(
    "make, shown",
    [
        (OrchestrationStepStatus.pending, "StepStatus::Pending"),
        (OrchestrationStepStatus.running, "StepStatus::Running"),
        (OrchestrationStepStatus.completed, "StepStatus::Completed"),
        (OrchestrationStepStatus.failed, "StepStatus::Failed"),
        (OrchestrationStepStatus.skipped, "StepStatus::Skipped"),
        (OrchestrationStrategy.intent_based, "OrchestrationStrategy::IntentBased"),
        (OrchestrationStrategy.round_robin, "OrchestrationStrategy::RoundRobin"),
        (OrchestrationStrategy.fixed, "OrchestrationStrategy::Fixed"),
        (OrchestrationStrategy.adaptive, "OrchestrationStrategy::Adaptive"),
    ],
)
def test_enumeration_reprs_and_identity_equality(make, shown):
    assert repr(make()) == shown
    assert make() != make()


def test_orchestrator_config_builders_copy():
    c = OrchestratorConfig()
    assert repr(c) == "OrchestratorConfig(strategy=IntentBased)"
    d = c.strategy(OrchestrationStrategy.adaptive())
    assert repr(d) == "OrchestratorConfig(strategy=Adaptive)"
    assert repr(c) == "OrchestratorConfig(strategy=IntentBased)"
    e = d.default_agent("x").maintain_history(False).session_ttl_secs(-5)
    for conf in (1.7, -0.2, math.nan, 1e300):
        e = e.min_routing_confidence(conf)
    assert repr(e) == "OrchestratorConfig(strategy=Adaptive)"


def test_orchestration_result_cannot_be_constructed():
    with pytest.raises(TypeError):
        OrchestrationResult()
    with pytest.raises(TypeError):
        OrchestrationStepStatus()
