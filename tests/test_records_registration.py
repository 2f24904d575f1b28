"""The routing, workflow, approval, evaluation, schedule and automation groups are
registered in their fixed order, and every class in them is final."""
import pytest

import corvane

GROUPS = {
    "intent routing": ["Intent", "IntentRoute", "CommonIntents", "IntentRouter", "RoutingDecision"],
    "workflows": ["WorkflowStep", "Workflow", "OrchestrationStepStatus", "OrchestrationStrategy",
                  "OrchestratorConfig", "OrchestrationResult"],
    "approvals": ["RiskLevel", "ApprovalStatus", "ApprovalRequest", "ApprovalResult"],
    "evaluation": ["TestCase", "EvalResult", "SuiteStats", "SuiteResult"],
    "schedules": ["ScheduleType", "JobStatus", "OnceSchedule", "IntervalSchedule", "CronSchedule"],
    "automation": ["AutomationTaskStatus", "AutomationScheduleConfig", "AutomationConfig", "AutomationTaskContext",
                   "AutomationTaskOutput", "ExecutionRecord", "AutomationBuilder"],
}


@pytest.mark.parametrize("names", list(GROUPS.values()), ids=list(GROUPS))
def test_group_order_and_finality(names):
    assert [n for n in vars(corvane) if n in names] == names
    for name in names:
        cls = getattr(corvane, name)
        assert isinstance(cls, type)
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_groups_follow_each_other_in_module_order():
    order = list(vars(corvane))
    firsts = [order.index(names[0]) for names in GROUPS.values()]
    assert firsts == sorted(firsts)
