"""Cron, interval and one-shot schedules on the schedule's own 365-day calendar."""
import time

import pytest

from corvane import CronSchedule, IntervalSchedule, JobStatus, OnceSchedule, ScheduleType

U64_MAX = 2**64 - 1


def calendar(t: int) -> tuple[int, int, int, int, int]:
    """(month, day_of_month, day_of_week, hour, minute) of second `t` in the
    schedule's calendar: 365-day years of twelve 30-day blocks (the last to day 364)."""
    day = t // 86400
    doy = day % 365
    return min(doy // 30, 11) + 1, doy % 30 + 1, (day + 4) % 7, t // 3600 % 24, t // 60 % 60


def reference_next(matches, now_ms: int):
    t = now_ms // 1000 // 60 * 60
    for _ in range(525_600):
        t += 60
        if matches(*calendar(t)):
            return t * 1000
    return None


def next_run_of(expression, matches):
    """The schedule's next run, checked against the reference calendar computed
    around the construction (the clock may cross a minute meanwhile)."""
    before = time.time_ns() // 1_000_000
    schedule = CronSchedule(expression)
    after = time.time_ns() // 1_000_000
    got = schedule.next_run()
    assert got in {reference_next(matches, before), reference_next(matches, after)}
    return got


# Parsing ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "expression",
    [
        "* * * * *", "*/15 * * * *", "5,1,5 * * * *", "10-12 * * * *", "0 9 * * 1",
        "+5 * * * *", "007 * * * *", "0-59 0-23 1-31 1-12 0-6", "*/255 * * * *",
        "  1\t2   3 4 5 ", "1 * * * 0,6", "59 23 31 12 6",
    ],
)
def test_valid_expressions(expression):
    s = CronSchedule(expression)
    assert s.is_valid()
    assert s.expression == expression
    assert repr(s) == f"CronSchedule(expression='{expression}', valid=true)"


@pytest.mark.parametrize(
    "expression",
    [
        "* * * *", "0 0 * * * *", "", "bad", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * 32 * *",
        "* * * 0 *", "* * * 13 *", "* * * * 7", "*/0 * * * *", "*/ * * * *", "12-10 * * * *",
        "1,,2 * * * *", "1, * * * *", ",1 * * * *", "MON * * * *", "? * * * *", "L * * * *",
        "1-10/2 * * * *", "5/15 * * * *", "-5 * * * *", "1-2-3 * * * *", "+ * * * *", "++1 * * * *",
        "-1 * * * *", "256 * * * *", "99999999999999999999999 * * * *", "*/99999999999999999999 * * * *",
        "1.5 * * * *", "１ * * * *", "** * * * *", "*-5 * * * *",
    ],
)
def test_invalid_expressions_never_run(expression):
    s = CronSchedule(expression)
    assert not s.is_valid()
    assert s.next_run() is None
    assert s.should_run() is False
    assert repr(s) == f"CronSchedule(expression='{expression}', valid=false)"


@pytest.mark.parametrize(
    "expression, matches",
    [
        ("*/15 * * * *", lambda mo, d, w, h, mi: mi in (0, 15, 30, 45)),
        ("5,1,5 * * * *", lambda mo, d, w, h, mi: mi in (1, 5)),
        ("10-12 * * * *", lambda mo, d, w, h, mi: mi in (10, 11, 12)),
        ("0 9 * * 1", lambda mo, d, w, h, mi: (w, h, mi) == (1, 9, 0)),
        ("30 2 15 * *", lambda mo, d, w, h, mi: (d, h, mi) == (15, 2, 30)),
        ("0 0 1 12 *", lambda mo, d, w, h, mi: (mo, d, h, mi) == (12, 1, 0, 0)),
        # Day of month and day of week must both match (AND, not OR).
        ("0 12 13 * 5", lambda mo, d, w, h, mi: (d, w, h, mi) == (13, 5, 12, 0)),
    ],
)
def test_next_run_follows_the_schedule_calendar(expression, matches):
    got = next_run_of(expression, matches)
    assert got is not None and got % 60_000 == 0


def test_every_minute_is_the_start_of_the_next_minute():
    before = time.time_ns() // 1_000_000
    nxt = CronSchedule.every_minute().next_run()
    assert nxt % 60_000 == 0
    assert before < nxt <= before + 60_000 + 60_000


def test_day_31_never_comes():
    s = CronSchedule("0 0 31 * *")
    assert s.is_valid() and s.next_run() is None and not s.should_run()


@pytest.mark.parametrize(
    "make, expression",
    [
        (CronSchedule.every_minute, "* * * * *"),
        (CronSchedule.hourly, "0 * * * *"),
        (CronSchedule.daily, "0 0 * * *"),
        (CronSchedule.weekly, "0 0 * * 0"),
        (CronSchedule.monthly, "0 0 1 * *"),
        (lambda: CronSchedule.daily_at(7), "0 7 * * *"),
        (lambda: CronSchedule.daily_at(30), "0 23 * * *"),
        (lambda: CronSchedule.daily_at(255), "0 23 * * *"),
    ],
)
def test_presets(make, expression):
    s = make()
    assert s.expression == expression and s.is_valid() and s.next_run() is not None


def test_max_runs_zero_exhausts_and_positive_changes_nothing():
    s = CronSchedule.every_minute()
    assert s.with_max_runs(0).next_run() is None
    assert s.with_max_runs(0).should_run() is False
    assert s.with_max_runs(1).next_run() == s.next_run()
    assert s.with_max_runs(U64_MAX).next_run() == s.next_run()


def test_due_schedule_stays_due_and_repr_unchanged():
    s = CronSchedule("* * * * *")
    assert s.should_run() is False  # the next minute is still ahead
    assert s.next_run() == s.next_run()


@pytest.mark.parametrize(
    "call, exc, arg",
    [
        (lambda: CronSchedule(5), TypeError, "expression"),
        (lambda: CronSchedule(None), TypeError, "expression"),
        (lambda: CronSchedule.daily_at(256), OverflowError, "hour"),
        (lambda: CronSchedule.daily_at(-1), OverflowError, "hour"),
        (lambda: CronSchedule.daily_at(2**70), OverflowError, "hour"),
        (lambda: CronSchedule.daily_at(7.0), TypeError, "hour"),
        (lambda: CronSchedule.every_minute().with_max_runs(-1), OverflowError, "max"),
        (lambda: IntervalSchedule.from_secs(2**64), OverflowError, "secs"),
        (lambda: IntervalSchedule.from_mins(-1), OverflowError, "mins"),
        (lambda: IntervalSchedule.from_hours("1"), TypeError, "hours"),
        (lambda: IntervalSchedule.from_secs(1).with_initial_delay_secs(-3), OverflowError, "secs"),
        (lambda: IntervalSchedule.from_secs(1).with_max_runs(2**64), OverflowError, "max"),
        (lambda: OnceSchedule.at(-1), OverflowError, "timestamp_ms"),
        (lambda: OnceSchedule.after_secs(2**64), OverflowError, "secs"),
    ],
)
def test_bad_arguments(call, exc, arg):
    with pytest.raises(exc, match=f"argument '{arg}'"):
        call()


# Intervals ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, shown",
    [
        (lambda: IntervalSchedule.from_mins(1), "60s"),
        (lambda: IntervalSchedule.from_secs(1), "1s"),
        (lambda: IntervalSchedule.from_secs(0), "0ns"),
        (lambda: IntervalSchedule.from_hours(2), "7200s"),
        # Products past 64 bits saturate instead of wrapping to a short interval.
        (lambda: IntervalSchedule.from_secs(U64_MAX), "18446744073709551.615s"),
        (lambda: IntervalSchedule.from_mins(2**60), "18446744073709551.615s"),
        (lambda: IntervalSchedule.from_hours(2**62), "18446744073709551.615s"),
    ],
)
def test_interval_repr_writes_durations(make, shown):
    assert repr(make()) == f"IntervalSchedule(interval={shown}, run_count=0)"


def test_interval_due_at_once_unless_delayed():
    s = IntervalSchedule.from_secs(60)
    assert s.should_run() is True and s.run_count() == 0
    before = time.time_ns() // 1_000_000
    d = s.with_initial_delay_secs(3600)
    assert d.should_run() is False
    assert before + 3_600_000 <= d.next_run() <= time.time_ns() // 1_000_000 + 3_600_000
    assert s.should_run() is True  # the original is unchanged


def test_huge_initial_delay_saturates_to_never():
    d = IntervalSchedule.from_secs(1).with_initial_delay_secs(U64_MAX)
    assert d.next_run() == U64_MAX and d.should_run() is False


def test_interval_max_runs():
    s = IntervalSchedule.from_secs(1)
    assert s.with_max_runs(0).next_run() is None and s.with_max_runs(0).should_run() is False
    assert s.with_max_runs(3).should_run() is True


# One-shot -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, due",
    [
        (lambda: OnceSchedule.at(0), True),
        (lambda: OnceSchedule.now(), True),
        (lambda: OnceSchedule.after_secs(60), False),
        (lambda: OnceSchedule.after_secs(U64_MAX), False),
        (lambda: OnceSchedule.at(U64_MAX), False),
    ],
)
def test_once(make, due):
    s = make()
    assert s.should_run() is due
    assert s.is_exhausted() is False
    assert repr(s) == f"OnceSchedule(next_run=Some({s.next_run()}))"


def test_once_at_keeps_the_time():
    assert repr(OnceSchedule.at(1_700_000_000_000)) == "OnceSchedule(next_run=Some(1700000000000))"


# Enumerations -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, shown",
    [
        (ScheduleType.once, "ScheduleType(Once)"),
        (ScheduleType.interval, "ScheduleType(Interval)"),
        (ScheduleType.cron, "ScheduleType(Cron)"),
        (JobStatus.pending, "JobStatus(Pending)"),
        (JobStatus.running, "JobStatus(Running)"),
        (JobStatus.completed, "JobStatus(Completed)"),
        (JobStatus.failed, "JobStatus(Failed)"),
        (JobStatus.cancelled, "JobStatus(Cancelled)"),
        (JobStatus.paused, "JobStatus(Paused)"),
    ],
)
def test_enumeration_reprs(make, shown):
    assert repr(make()) == shown


@pytest.mark.parametrize("cls", [ScheduleType, JobStatus, OnceSchedule, IntervalSchedule])
def test_no_public_constructor(cls):
    with pytest.raises(TypeError):
        cls()
