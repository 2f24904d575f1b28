"""Automation task records: configuration, builder, schedule description, context, output."""
import pytest

from conftest import TRUNCATION_CASES, check_truncated
from corvane import (
    AutomationBuilder,
    AutomationConfig,
    AutomationScheduleConfig,
    AutomationTaskContext,
    AutomationTaskOutput,
    AutomationTaskStatus,
    ExecutionRecord,
)

U64_MAX = 2**64 - 1


def test_new_config_defaults():
    c = AutomationConfig("id1", "Nightly")
    assert (c.id, c.name, c.description, c.tags) == ("id1", "Nightly", "", [])
    assert (c.timeout_secs, c.max_retries, c.is_enabled) == (300, 0, True)
    assert repr(c) == "AutomationConfig(id='id1', name='Nightly', enabled=true)"


def test_config_methods_return_copies():
    c = AutomationConfig("a", "A")
    d = (c.enabled(False).with_description("d").with_tag("x").with_tag("x").with_retries(4294967295)
         .with_timeout(U64_MAX).with_schedule(AutomationScheduleConfig.once()))
    assert (d.description, d.tags, d.max_retries, d.timeout_secs, d.is_enabled) == (
        "d", ["x", "x"], 4294967295, U64_MAX, False)
    assert repr(d) == "AutomationConfig(id='a', name='A', enabled=false)"
    assert (c.description, c.tags, c.is_enabled) == ("", [], True)


def test_builder_defaults_and_copies():
    b = AutomationBuilder("job")
    assert repr(b) == "AutomationBuilder(id='job')"
    c = b.build()
    assert (c.id, c.name) == ("job", "Unnamed Automation")
    b2 = b.name("N").description("D").retries(3).timeout(10).cron("not a cron")
    c2 = b2.build()
    assert (c2.name, c2.description, c2.max_retries, c2.timeout_secs) == ("N", "D", 3, 10)
    assert b.build().name == "Unnamed Automation"


@pytest.mark.parametrize(
    "make, shown",
    [
        (lambda: AutomationScheduleConfig.cron("*/5 * * * *"), "ScheduleConfig::Cron('*/5 * * * *')"),
        (lambda: AutomationScheduleConfig.cron("anything"), "ScheduleConfig::Cron('anything')"),
        (lambda: AutomationScheduleConfig.interval(120), "ScheduleConfig::Interval(120s)"),
        (lambda: AutomationScheduleConfig.interval(U64_MAX), f"ScheduleConfig::Interval({U64_MAX}s)"),
        (AutomationScheduleConfig.once, "ScheduleConfig::Once"),
    ],
)
def test_schedule_config_reprs(make, shown):
    assert repr(make()) == shown


def test_builder_intervals_saturate():
    # The schedule is not readable from a config; the builder must accept every
    # 64-bit count without failing, whatever the product.
    for n in (0, 2, 2**60, U64_MAX):
        AutomationBuilder("x").every_seconds(n).every_minutes(n).every_hours(n).build()


@pytest.mark.parametrize(
    "call, exc, arg",
    [
        (lambda: AutomationConfig("a", 1), TypeError, "name"),
        (lambda: AutomationConfig("a", "A").enabled(1), TypeError, "enabled"),
        (lambda: AutomationConfig("a", "A").with_retries(2**32), OverflowError, "max_retries"),
        (lambda: AutomationConfig("a", "A").with_retries(-1), OverflowError, "max_retries"),
        (lambda: AutomationConfig("a", "A").with_timeout(2**64), OverflowError, "timeout_secs"),
        (lambda: AutomationConfig("a", "A").with_schedule("once"), TypeError, "schedule"),
        (lambda: AutomationBuilder("x").every_minutes(2**64), OverflowError, "minutes"),
        (lambda: AutomationBuilder("x").every_hours(-1), OverflowError, "hours"),
        (lambda: AutomationBuilder("x").retries(2**32), OverflowError, "max_retries"),
        (lambda: AutomationScheduleConfig.interval(-1), OverflowError, "seconds"),
        (lambda: AutomationTaskOutput.success(None), TypeError, "message"),
        (lambda: AutomationTaskOutput.success("m").with_duration(-1), OverflowError, "duration_ms"),
        (lambda: AutomationTaskContext().set_input(1, 2), TypeError, "key"),
    ],
)
def test_bad_arguments(call, exc, arg):
    with pytest.raises(exc, match=f"argument '{arg}'"):
        call()


def test_context_stores_json_values_in_place():
    ctx = AutomationTaskContext()
    assert repr(ctx) == "TaskContext(inputs=0, state=0)"
    ctx.set_input("a", {"b": 1, "a": [1, 2.5, None, True]})
    ctx.set_input("n", 2**63)
    ctx.set_input("a", "replaced")
    assert repr(ctx) == "TaskContext(inputs=2, state=0)"
    ctx.set_state("s", (1, 2))
    assert ctx.get_input("a") == "replaced"
    assert ctx.get_input("n") == float(2**63)
    assert ctx.get_state("s") == "(1, 2)"
    assert ctx.get_input("missing") is None and ctx.get_state("a") is None
    assert repr(ctx) == "TaskContext(inputs=2, state=1)"


def test_context_conversion_errors_leave_it_unchanged():
    ctx = AutomationTaskContext()
    with pytest.raises(TypeError):
        ctx.set_input("k", {1: "x"})
    deep = []
    for _ in range(5000):
        deep = [deep]
    with pytest.raises(RecursionError):
        ctx.set_state("k", deep)
    assert repr(ctx) == "TaskContext(inputs=0, state=0)"


def test_context_reentry_from_str_is_refused():
    ctx = AutomationTaskContext()

    class Sneaky:
        def __str__(self):
            ctx.set_input("inner", 1)
            return "x"

    with pytest.raises(RuntimeError, match="Already borrowed"):
        ctx.set_input("outer", Sneaky())


def test_output_success_and_failure():
    ok = AutomationTaskOutput.success("done")
    assert (ok.is_success, ok.message, ok.data, ok.duration_ms) == (True, "done", None, None)
    assert repr(ok) == "TaskOutput(success=true, message='done')"
    bad = AutomationTaskOutput.failure("boom")
    assert (bad.is_success, bad.data, bad.duration_ms) == (False, None, None)
    assert repr(bad) == "TaskOutput(success=false, message='boom')"
    full = ok.with_data({"z": 1, "a": [1]}).with_duration(U64_MAX)
    assert full.data == {"a": [1], "z": 1} and list(full.data) == ["a", "z"]
    assert full.duration_ms == U64_MAX
    assert ok.data is None


@pytest.mark.parametrize("message", TRUNCATION_CASES)
def test_output_repr_truncates_the_message(message):
    shown = repr(AutomationTaskOutput.success(message))
    prefix, suffix = "TaskOutput(success=true, message='", "')"
    assert shown.startswith(prefix) and shown.endswith(suffix)
    check_truncated(message, shown[len(prefix):-len(suffix)])


@pytest.mark.parametrize(
    "make, name, flags",
    [
        (AutomationTaskStatus.pending, "Pending", (True, False, False, False)),
        (AutomationTaskStatus.running, "Running", (False, True, False, False)),
        (AutomationTaskStatus.completed, "Completed", (False, False, True, False)),
        (AutomationTaskStatus.failed, "Failed", (False, False, False, True)),
        (AutomationTaskStatus.cancelled, "Cancelled", (False, False, False, False)),
    ],
)
def test_task_status(make, name, flags):
    s = make()
    assert repr(s) == f"TaskStatus::{name}"
    assert (s.is_pending(), s.is_running(), s.is_completed(), s.is_failed()) == flags


@pytest.mark.parametrize("cls", [ExecutionRecord, AutomationTaskOutput, AutomationTaskStatus, AutomationScheduleConfig])
def test_no_public_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_context_shared_by_many_threads_keeps_every_value():
    import threading

    ctx = AutomationTaskContext()

    def work(n):
        for i in range(200):
            ctx.set_input(f"{n}-{i}", [n, i])
            ctx.set_state(f"{n}", i)
            assert ctx.get_input(f"{n}-{i}") == [n, i]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert repr(ctx) == "TaskContext(inputs=1600, state=8)"
    assert all(ctx.get_state(str(n)) == 199 for n in range(8))
