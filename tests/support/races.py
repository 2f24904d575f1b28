"""Running a script many times to catch a race at process level."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS_DIR = str(Path(__file__).resolve().parent.parent)

# Repetitions of each race scenario; CORVANE_RACE_RUNS overrides (e.g. 100 to hunt a
# flaky failure, 3 for a quick look).
RUNS = int(os.environ.get("CORVANE_RACE_RUNS", "20"))
PARALLEL = 4


def run_many(code: str, runs: int = RUNS, timeout: float = 120, args: tuple[str, ...] = ()) -> list[subprocess.CompletedProcess]:
    """Runs `code` in `runs` fresh interpreters, a few at a time; returns them all.

    The scripts see this build of corvane and can import `support.*`.
    """
    script = "import sys\nsys.path.insert(0, %r)\n" % TESTS_DIR + textwrap.dedent(code)
    done: list[subprocess.CompletedProcess] = []
    pending = list(range(runs))
    while pending:
        batch, pending = pending[:PARALLEL], pending[PARALLEL:]
        procs = [
            subprocess.Popen(
                [sys.executable, *args, "-c", script],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=dict(os.environ),
            )
            for _ in batch
        ]
        for p in procs:
            try:
                out, err = p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
                err += "\n<timed out>"
            done.append(subprocess.CompletedProcess(p.args, p.returncode, out, err))
    return done


def failures(results: list[subprocess.CompletedProcess], expect_rc: int = 0) -> list[str]:
    """One line per run that did not exit with `expect_rc`, with its last error line."""
    out = []
    for r in results:
        if r.returncode != expect_rc:
            tail = (r.stderr.strip().splitlines() or ["<no output>"])[-1]
            out.append(f"rc={r.returncode}: {tail}")
    return out
