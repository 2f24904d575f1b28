"""Approval requests with generated ids, and approval decisions."""
import re
import threading

import pytest

from corvane import ApprovalRequest, ApprovalResult, ApprovalStatus, RiskLevel

ID = re.compile(r"apr-([0-9a-f]+)-([0-9a-f]{4})")


def test_new_request_defaults():
    r = ApprovalRequest("delete_file")
    m = ID.fullmatch(r.id)
    assert m, r.id
    assert (r.operation, r.description) == ("delete_file", None)
    assert repr(r.risk_level) == "RiskLevel(Medium)"
    assert repr(r) == f"ApprovalRequest(id='{r.id}', operation='delete_file', risk=Medium)"


def test_id_carries_the_creation_time_in_hex():
    import time

    before = time.time_ns() // 1_000_000
    r = ApprovalRequest("op")
    after = time.time_ns() // 1_000_000
    assert before <= int(ID.fullmatch(r.id).group(1), 16) <= after


def test_ids_differ_in_their_counter():
    ids = [ApprovalRequest("op").id for _ in range(300)]
    counters = [int(ID.fullmatch(i).group(2), 16) for i in ids]
    assert len(set(ids)) == len(ids)
    # Consecutive counter values, wrapping at 16 bits.
    assert all((b - a) % 0x10000 == 1 for a, b in zip(counters, counters[1:]))


def test_ids_from_many_threads_are_distinct():
    out, lock = [], threading.Lock()

    def work():
        mine = [ApprovalRequest("op").id for _ in range(200)]
        with lock:
            out.extend(mine)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len({ID.fullmatch(i).group(2) for i in out}) == len(out) == 1600


@pytest.mark.parametrize("description, expected", [(None, None), ("why", "why")])
def test_description_argument(description, expected):
    assert ApprovalRequest("op", description).description == expected
    assert ApprovalRequest("op", description=description).description == expected


def test_with_methods_copy_and_keep_the_id():
    r = ApprovalRequest("op")
    r2 = r.with_risk_level(RiskLevel.critical()).with_description("d").with_context("k", "v").with_context("k", "w")
    assert repr(r) == f"ApprovalRequest(id='{r.id}', operation='op', risk=Medium)"
    assert repr(r2) == f"ApprovalRequest(id='{r.id}', operation='op', risk=Critical)"
    assert (r2.id, r2.description, r.description) == (r.id, "d", None)


@pytest.mark.parametrize(
    "call, exc, arg",
    [
        (lambda: ApprovalRequest(1), TypeError, "operation"),
        (lambda: ApprovalRequest("op", 2), TypeError, "description"),
        (lambda: ApprovalRequest("op").with_risk_level("High"), TypeError, "level"),
        (lambda: ApprovalRequest("op").with_context("k", 1), TypeError, "value"),
        (lambda: ApprovalRequest("op").with_description(None), TypeError, "description"),
        (lambda: ApprovalResult.denied("id", None), TypeError, "reason"),
        (lambda: ApprovalResult.approved(b"id"), TypeError, "request_id"),
    ],
)
def test_bad_arguments(call, exc, arg):
    with pytest.raises(exc, match=f"argument '{arg}'"):
        call()


@pytest.mark.parametrize(
    "make, name",
    [(RiskLevel.low, "Low"), (RiskLevel.medium, "Medium"), (RiskLevel.high, "High"), (RiskLevel.critical, "Critical")],
)
def test_risk_levels(make, name):
    assert repr(make()) == f"RiskLevel({name})"
    assert make() != make()


@pytest.mark.parametrize(
    "make, name, approved, denied",
    [
        (ApprovalStatus.pending, "Pending", False, False),
        (ApprovalStatus.approved, "Approved", True, False),
        (ApprovalStatus.denied, "Denied", False, True),
        (ApprovalStatus.timed_out, "TimedOut", False, False),
    ],
)
def test_statuses(make, name, approved, denied):
    s = make()
    assert repr(s) == f"ApprovalStatus({name})"
    assert (s.is_approved(), s.is_denied()) == (approved, denied)


@pytest.mark.parametrize(
    "make, status, reason, approved",
    [
        (lambda: ApprovalResult.approved("apr-1"), "Approved", None, True),
        (lambda: ApprovalResult.denied("apr-1", "too risky"), "Denied", "too risky", False),
        (lambda: ApprovalResult.timed_out("apr-1"), "TimedOut", "Request timed out", False),
    ],
)
def test_results(make, status, reason, approved):
    r = make()
    assert (r.request_id, r.reason, r.is_approved()) == ("apr-1", reason, approved)
    assert repr(r.status) == f"ApprovalStatus({status})"
    assert repr(r) == f"ApprovalResult(request_id='apr-1', status={status})"


@pytest.mark.parametrize("cls", [RiskLevel, ApprovalStatus, ApprovalResult])
def test_no_public_constructor(cls):
    with pytest.raises(TypeError):
        cls()
