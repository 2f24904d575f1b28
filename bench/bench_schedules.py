"""Cron next-run search and intent routing against straightforward Python versions of
the same definitions, measured in the same run.

Cron: the peer walks the schedule calendar one minute at a time, as the definition
reads; the expressions range from "due next minute" to "never" (the full year-long
horizon). Routing: the peer lower-cases and substring-matches exactly like
classify_and_route over the five common routes. Target: at least 10x on the cron
search for sparse expressions, at least 2x on routing.
"""
from __future__ import annotations

import time

import corvane
from common import Result, best_time

CRON_CASES = {
    "every_minute": ("* * * * *", lambda mo, d, w, h, mi: True),
    "weekly_monday_9": ("0 9 * * 1", lambda mo, d, w, h, mi: (w, h, mi) == (1, 9, 0)),
    "never_day_31": ("0 0 31 * *", lambda mo, d, w, h, mi: False),
}


def python_next(matches, now_ms):
    t = now_ms // 1000 // 60 * 60
    for _ in range(525_600):
        t += 60
        day = t // 86400
        doy = day % 365
        if matches(min(doy // 30, 11) + 1, doy % 30 + 1, (day + 4) % 7, t // 3600 % 24, t // 60 % 60):
            return t * 1000
    return None


ROUTES = {
    "coder": (["code", "programming", "development"],
              ["code", "function", "class", "bug", "error", "compile", "debug", "refactor"]),
    "doer": (["task", "action", "do", "execute"], ["create", "delete", "update", "add", "remove", "run", "execute"]),
    "finder": (["search", "find", "lookup"], ["search", "find", "look up", "lookup", "query"]),
    "greeter": (["greeting", "hello", "hi", "hey"],
                ["hello", "hi", "hey", "good morning", "good afternoon", "good evening"]),
    "helper": (["question", "help", "ask", "query"],
               ["what", "how", "why", "when", "where", "who", "?", "help", "explain"]),
}

INPUT = "Hello, could you please help me debug this function? It throws an error when I run it. " * 4


def python_route(text, min_conf=0.5):
    low = text.lower()
    best, best_score = None, 0.0
    for agent, (patterns, keywords) in ROUTES.items():
        s = m = 0
        for p in patterns:
            if p.lower() in low:
                s, m = s + 0.5, m + 1
        for k in keywords:
            if k in low:
                s, m = s + 0.25, m + 1
        if m and (best is None or min(s + 0.05 * m, 1.0) > best_score):
            best, best_score = agent, min(s + 0.05 * m, 1.0)
    name = ROUTES[best][0][0] if best else "unknown"
    conf = best_score if best else 0.0
    cands = []
    for agent, (patterns, keywords) in ROUTES.items():
        t, hit = 0.0, False
        for p in patterns:
            p = p.lower()
            if p in name or name in p:
                t, hit = max(t, 0.8), True
        for k in keywords:
            if k in low:
                t, hit = t + 0.1, True
        if hit and min(max(t * conf, 0.0), 1.0) >= min_conf:
            cands.append((agent, min(max(t * conf, 0.0), 1.0)))
    cands.sort(key=lambda c: -c[1])
    return cands[0][0] if cands else None


def run() -> list[Result]:
    results = []
    for name, (expr, matches) in CRON_CASES.items():
        mine = best_time(lambda: corvane.CronSchedule(expr).next_run(), number=200)
        peer = best_time(lambda: python_next(matches, time.time_ns() // 1_000_000), repeat=3, number=1)
        results.append(Result(f"cron_next_{name}", mine, {"python_minute_walk": peer}, target=">= 10x when sparse"))

    router = corvane.IntentRouter()
    for agent in ROUTES:
        router = router.route(getattr(corvane.CommonIntents, {"coder": "code", "doer": "task", "finder": "search",
                                                               "greeter": "greeting", "helper": "question"}[agent])(agent))
    assert router.classify_and_route(INPUT).agent == python_route(INPUT)
    mine = best_time(lambda: router.classify_and_route(INPUT), number=2000)
    peer = best_time(lambda: python_route(INPUT), number=2000)
    results.append(Result("classify_and_route_common", mine, {"python_substring": peer}, target=">= 2x"))
    return results


if __name__ == "__main__":
    for r in run():
        print(r.line())
