import os
import subprocess
import sys
import textwrap

import pytest


def run_python(code: str, timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter that sees the same build of corvane.

    Used for what an in-process test cannot show: the state of a process right after
    import, and a process exiting while runtime threads still have work in flight.
    """
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
    )


@pytest.fixture
def python_subprocess():
    return run_python


@pytest.fixture
def gw():
    """A scripted local gateway (support/gateway.py) on 127.0.0.1, closed after the test."""
    from support.gateway import Gateway

    g = Gateway()
    yield g
    g.close()


def byte_boundaries(text: str) -> list[int]:
    """Byte offsets (UTF-8) at which a character of `text` ends, 0 included."""
    out = [0]
    for ch in text:
        out.append(out[-1] + len(ch.encode()))
    return out


def check_truncated(original: str, shown: str) -> None:
    """Asserts that `shown` is `original` shortened for display.

    At most 50 bytes: unchanged. Longer: a prefix ending on a character boundary at
    byte 50, or at the boundary just before or just after it when byte 50 falls
    inside a character, followed by "...".
    """
    size = len(original.encode())
    if size <= 50:
        assert shown == original
        return
    assert shown.endswith("..."), shown
    prefix = shown[:-3]
    assert original.startswith(prefix)
    bounds = byte_boundaries(original)
    below = max(b for b in bounds if b <= 50)
    above = min(b for b in bounds if b >= 50)
    assert len(prefix.encode()) in {below, above}


# Texts around the 50-byte limit; multi-byte characters placed so that byte 50 falls
# on, just before, or inside a character.
TRUNCATION_CASES = [
    pytest.param("", id="empty"),
    pytest.param("a" * 50, id="50-ascii"),
    pytest.param("a" * 51, id="51-ascii"),
    pytest.param("a" * 60, id="60-ascii"),
    pytest.param("é" * 25, id="50-bytes-2-byte-chars"),
    pytest.param("é" * 26, id="52-bytes-cut-on-boundary"),
    pytest.param("a" * 49 + "é", id="2-byte-char-straddles-50"),
    pytest.param("a" * 49 + "éxyz", id="2-byte-char-straddles-50-then-more"),
    pytest.param("a" * 48 + "€" + "b" * 5, id="3-byte-char-straddles-50"),
    pytest.param("😀" * 13, id="4-byte-chars-straddle-50"),
    pytest.param("ab" + "😀" * 20, id="4-byte-chars-offset"),
]
