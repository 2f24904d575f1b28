"""Shared timing helpers: best-of-N wall time, peers measured in the same run."""
from __future__ import annotations

import dataclasses
import gc
import time
from typing import Callable


def best_time(fn: Callable[[], object], repeat: int = 7, number: int = 3) -> float:
    """Best mean seconds per call over `repeat` rounds of `number` calls."""
    fn()  # warm caches and lazy initialisation
    best = float("inf")
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best = min(best, (time.perf_counter() - t0) / number)
    finally:
        if gc_was_enabled:
            gc.enable()
    return best


@dataclasses.dataclass
class Result:
    name: str
    corvane_s: float
    peers: dict[str, float]  # peer name -> seconds per operation
    target: str = ""

    def line(self) -> str:
        parts = [f"{self.name}: corvane {self.corvane_s * 1e3:.2f} ms"]
        for peer, secs in self.peers.items():
            parts.append(f"{peer} {secs * 1e3:.2f} ms (ratio {secs / self.corvane_s:.2f}x)")
        if self.target:
            parts.append(f"target: {self.target}")
        return " | ".join(parts)
