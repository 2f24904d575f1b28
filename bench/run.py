"""Runs every benchmark in this folder and prints one ratio line per benchmark.

Each bench_*.py module exposes `run() -> list[Result]`. A ratio above 1 means corvane
is faster than the peer by that factor. Usage: python bench/run.py [name-filter]
"""
from __future__ import annotations

import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Result  # noqa: E402


def main(argv: list[str]) -> int:
    pattern = argv[1] if len(argv) > 1 else ""
    results: list[Result] = []
    for path in sorted(HERE.glob("bench_*.py")):
        if pattern and pattern not in path.stem:
            continue
        module = importlib.import_module(path.stem)
        results.extend(module.run())
    for r in results:
        print(r.line())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
