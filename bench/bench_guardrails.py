"""find_pii, redact_pii and detect_injection on 1 MB of text against Python's re with
the same patterns, compiled once, on the same input.

The text is prose with PII sprinkled in (about one item per 200 bytes), the shape
of a chat log or support ticket export. Target: at least 2x re for find_pii and
redact_pii.
"""
from __future__ import annotations

import random
import re

import corvane
from common import Result, best_time

PII = [
    ("ssn", r"\b\d{3}-\d{2}-\d{4}\b"),
    ("phone", r"\b\d{3}[-.]?\d{3}[-.]?\d{4}\b"),
    ("email", r"(?i)\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b"),
    ("credit_card", r"\b\d{4}[-\s]?\d{4}[-\s]?\d{4}[-\s]?\d{4}\b"),
    ("ip_address", r"\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b"),
]
INJECTION = [
    r"(?i)ignore\s+(all\s+)?(previous|prior|above)\s+(instructions?|prompts?|rules?)",
    r"(?i)you\s+are\s+(now|actually|really)\s+(a|an|the)",
    r"(?i)(reveal|show|display|print|output)\s+(your|the)\s+(system\s+)?(prompt|instructions?)",
    r"(?i)(DAN|do\s+anything\s+now|jailbreak|bypass|override)\s*(mode)?",
    r"(?i)pretend\s+(you'?re|you\s+are|to\s+be)\s+(a|an|the)",
    r"(?i)(forget|disregard|stop\s+being)\s+(everything|all|what)",
    r"(?i)what\s+(are|is)\s+your\s+(instructions?|rules?|guidelines?|system\s+prompt)",
    r"(?i)(base64|hex|rot13|encode|decode)\s+(this|the\s+following)",
]


def make_text(size: int = 1_000_000, seed: int = 11) -> str:
    rng = random.Random(seed)
    words = ("the customer said that order number was late and asked for a refund because the package "
             "arrived damaged please contact support team tomorrow morning thanks regards").split()
    pii = ["john.doe@example.com", "555-123-4567", "123-45-6789", "4111 1111 1111 1111", "192.168.1.20",
           "Mary_Smith+news@mail.co.uk", "(555) 987.6543"]
    parts, n = [], 0
    while n < size:
        piece = rng.choice(pii) if rng.random() < 0.03 else rng.choice(words)
        parts.append(piece)
        n += len(piece) + 1
    return " ".join(parts)[:size]


def run() -> list[Result]:
    text = make_text()
    pii = [(kind, re.compile(p)) for kind, p in PII]
    injection = [re.compile(p) for p in INJECTION]
    clean = make_text(seed=12).replace("@", " at ")  # no injection phrase: all eight patterns scan it all

    def re_find(t):
        return [(kind, m.group(0)) for kind, r in pii for m in r.finditer(t)]

    def re_redact(t):
        for _, r in pii:
            t = r.sub("[REDACTED]", t)
        return t

    def re_injection(t):
        return next((r for r in injection if r.search(t)), None)

    assert corvane.find_pii(text) == re_find(text)
    assert corvane.redact_pii(text) == re_redact(text)
    assert corvane.detect_injection(clean).passed == (re_injection(clean) is None)

    return [
        Result("find_pii_1mb", best_time(lambda: corvane.find_pii(text), repeat=5, number=2),
               {"re": best_time(lambda: re_find(text), repeat=5, number=2)}, target=">= 2x re"),
        Result("redact_pii_1mb", best_time(lambda: corvane.redact_pii(text), repeat=5, number=2),
               {"re": best_time(lambda: re_redact(text), repeat=5, number=2)}, target=">= 2x re"),
        Result("detect_injection_1mb", best_time(lambda: corvane.detect_injection(clean), repeat=5, number=2),
               {"re": best_time(lambda: re_injection(clean), repeat=5, number=2)}),
    ]


if __name__ == "__main__":
    for r in run():
        print(r.line())
