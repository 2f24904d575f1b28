"""Gateway client throughput against a fixed-answer nginx on 127.0.0.1.

Measured in one run, side by side (these machines are noisy: only ratios hold):
- async completions with 64 in flight: corvane AsyncBraskClient, openai AsyncOpenAI
  and the raw libcurl multi floor (bench/floors/curl_floor.cpp, built here);
- blocking sequential completions: BraskClient, openai OpenAI and the floor with one
  request in flight;
- streamed chunks over a 2 000-chunk SSE body: AsyncBraskClient.complete_stream and
  AsyncOpenAI with stream=True;
- `import corvane` against `import openai` in a fresh interpreter;
- peak RSS of a process with 1 000 completions in flight (reported, not compared).

The corvane side runs once the client classes exist in the build on the path; until
then the peers are measured alone and the corvane figures show as n/a.

Usage: python bench/bench_client.py [--quick]   (or through bench/run.py client)
Environment: CORVANE_BENCH_N (completions per async round, default 5000).
"""
from __future__ import annotations

import asyncio
import contextlib
import math
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Result  # noqa: E402

try:
    import corvane
except ImportError:  # the peers can still be measured
    corvane = None

try:
    import openai
except ImportError:
    openai = None

MESSAGES = [
    {"role": "system", "content": "You are terse."},
    {"role": "user", "content": "Say hello Say hello"},
]
MODEL = "bench-model"
NAN = float("nan")


def has_corvane_clients() -> bool:
    return corvane is not None and hasattr(corvane, "AsyncBraskClient") and hasattr(corvane, "BraskClient")


# ---------------------------------------------------------------- gateway and floor


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def gateway():
    """Starts the fixed-answer nginx in a scratch directory; yields its root URL."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        raise RuntimeError("nginx not found (apt-get install nginx-light)")
    with tempfile.TemporaryDirectory(prefix="corvane-gw-") as d:
        port = free_port()
        # nginx workers drop privileges; the scratch directory is private by default.
        os.chmod(d, 0o755)
        subprocess.run([sys.executable, str(HERE / "gateway" / "gen_fixtures.py"), d], check=True,
                       stdout=subprocess.DEVNULL)
        conf = (HERE / "gateway" / "nginx.conf.tmpl").read_text().replace("@DIR@", d).replace("@PORT@", str(port))
        (pathlib.Path(d) / "nginx.conf").write_text(conf)
        for f in pathlib.Path(d).iterdir():
            f.chmod(0o644)
        out = open(pathlib.Path(d) / "nginx.out", "wb")
        proc = subprocess.Popen([nginx, "-c", f"{d}/nginx.conf"], stdout=out, stderr=out, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    break
                except OSError:
                    if proc.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError("nginx did not start: " + (pathlib.Path(d) / "nginx.out").read_text())
                    time.sleep(0.05)
            yield f"http://127.0.0.1:{port}"
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            out.close()


@contextlib.contextmanager
def curl_floor():
    """Compiles the libcurl floor into a scratch directory; yields the binary or None."""
    with tempfile.TemporaryDirectory(prefix="corvane-floor-") as d:
        exe = os.path.join(d, "curl_floor")
        r = subprocess.run(["g++", "-O2", str(HERE / "floors" / "curl_floor.cpp"), "-lcurl", "-o", exe],
                           capture_output=True, text=True)
        yield exe if r.returncode == 0 else None


def floor_seconds_per_request(exe: str | None, url: str, total: int, in_flight: int) -> float:
    if exe is None:
        return NAN
    r = subprocess.run([exe, url, str(total), str(in_flight)], capture_output=True, text=True, timeout=600)
    m = re.search(r"([\d.]+) req/s", r.stdout)
    if r.returncode != 0 or not m:
        return NAN
    return 1.0 / float(m.group(1))


def best_of(rounds: int, fn) -> float:
    return min(fn() for _ in range(rounds))


# ---------------------------------------------------------------- async completions


async def drive(n: int, in_flight: int, call) -> float:
    """Seconds per completion for `n` calls with `in_flight` workers."""
    left = n

    async def worker():
        nonlocal left
        while left > 0:
            left -= 1
            await call()

    t0 = time.perf_counter()
    await asyncio.gather(*(worker() for _ in range(in_flight)))
    return (time.perf_counter() - t0) / n


def async_completions(base: str, n: int, in_flight: int, rounds: int) -> tuple[float, float]:
    async def corvane_round():
        client = corvane.AsyncBraskClient(api_key="k", base_url=base + "/v1")
        await drive(min(n, 500), in_flight, lambda: client.complete(MESSAGES, model=MODEL))  # warm-up
        return await drive(n, in_flight, lambda: client.complete(MESSAGES, model=MODEL))

    async def openai_round():
        client = openai.AsyncOpenAI(api_key="k", base_url=base + "/v1", max_retries=0)
        try:
            await drive(min(n, 500), in_flight,
                        lambda: client.chat.completions.create(model=MODEL, messages=MESSAGES))
            return await drive(n, in_flight, lambda: client.chat.completions.create(model=MODEL, messages=MESSAGES))
        finally:
            await client.close()

    ours = best_of(rounds, lambda: asyncio.run(corvane_round())) if has_corvane_clients() else NAN
    peer = best_of(rounds, lambda: asyncio.run(openai_round())) if openai else NAN
    return ours, peer


# ---------------------------------------------------------------- blocking latency


def blocking_completions(base: str, n: int, rounds: int) -> tuple[float, float]:
    def timed(call) -> float:
        for _ in range(min(n, 100)):
            call()
        t0 = time.perf_counter()
        for _ in range(n):
            call()
        return (time.perf_counter() - t0) / n

    ours = peer = NAN
    if has_corvane_clients():
        c = corvane.BraskClient(api_key="k", base_url=base + "/v1")
        ours = best_of(rounds, lambda: timed(lambda: c.complete(MESSAGES, model=MODEL)))
    if openai:
        o = openai.OpenAI(api_key="k", base_url=base + "/v1", max_retries=0)
        peer = best_of(rounds, lambda: timed(lambda: o.chat.completions.create(model=MODEL, messages=MESSAGES)))
        o.close()
    return ours, peer


# ---------------------------------------------------------------- streaming


def streamed_chunks(base: str, rounds: int) -> tuple[float, float]:
    """Seconds per chunk over the 2 000-chunk body (plus the final one)."""

    async def corvane_round():
        client = corvane.AsyncBraskClient(api_key="k", base_url=base + "/stream/v1")
        t0 = time.perf_counter()
        stream = await client.complete_stream(MESSAGES, model=MODEL)
        count = 0
        async for _ in stream:
            count += 1
        return (time.perf_counter() - t0) / count

    async def openai_round():
        client = openai.AsyncOpenAI(api_key="k", base_url=base + "/stream/v1", max_retries=0)
        try:
            t0 = time.perf_counter()
            stream = await client.chat.completions.create(model=MODEL, messages=MESSAGES, stream=True)
            count = 0
            async for _ in stream:
                count += 1
            return (time.perf_counter() - t0) / count
        finally:
            await client.close()

    ours = best_of(rounds, lambda: asyncio.run(corvane_round())) if has_corvane_clients() else NAN
    peer = best_of(rounds, lambda: asyncio.run(openai_round())) if openai else NAN
    return ours, peer


# ---------------------------------------------------------------- import time and memory


def import_seconds(module: str, rounds: int) -> float:
    code = f"import time; t = time.perf_counter(); import {module}; print(time.perf_counter() - t)"
    best = math.inf
    for _ in range(rounds):
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
        if r.returncode != 0:
            return NAN
        best = min(best, float(r.stdout.strip()))
    return best


RSS_SCRIPT = r"""
import asyncio, resource, sys
which, url, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
msgs = [{"role": "system", "content": "You are terse."}, {"role": "user", "content": "Say hello Say hello"}]
if which == "corvane":
    import corvane
    make = lambda: corvane.AsyncBraskClient(api_key="k", base_url=url)
    call = lambda c: c.complete(msgs, model="bench-model")
else:
    import openai
    make = lambda: openai.AsyncOpenAI(api_key="k", base_url=url, max_retries=0)
    call = lambda c: c.chat.completions.create(model="bench-model", messages=msgs)
async def main():
    c = make()
    await call(c)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    results = await asyncio.gather(*(call(c) for _ in range(n)))
    assert len(results) == n
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(before, after)
asyncio.run(main())
"""


def peak_rss_kib(which: str, url: str, n: int) -> tuple[float, float]:
    """(peak RSS, growth while `n` completions were in flight), in KiB."""
    r = subprocess.run([sys.executable, "-c", RSS_SCRIPT, which, url, str(n)], capture_output=True, text=True,
                       env=dict(os.environ), timeout=600)
    if r.returncode != 0:
        return NAN, NAN
    before, after = map(float, r.stdout.split())
    return after, after - before


# ---------------------------------------------------------------- entry points


def run(quick: bool = False) -> list[Result]:
    n = int(os.environ.get("CORVANE_BENCH_N", "1000" if quick else "5000"))
    rounds = 1 if quick else 3
    results: list[Result] = []
    with gateway() as base, curl_floor() as floor:
        url = base + "/v1/chat/completions"
        ours, peer = async_completions(base, n, 64, rounds)
        floor64 = best_of(rounds, lambda: floor_seconds_per_request(floor, url, n, 64))
        results.append(Result("async completions, 64 in flight (s/op)", ours,
                               {"openai AsyncOpenAI": peer, "curl floor": floor64},
                               "client work must not limit throughput: close to the floor"))
        seq = max(200, n // 10)
        ours, peer = blocking_completions(base, seq, rounds)
        floor1 = best_of(rounds, lambda: floor_seconds_per_request(floor, url, seq, 1))
        results.append(Result("blocking sequential completion latency", ours,
                               {"openai OpenAI": peer, "curl floor (1 in flight)": floor1}))
        ours, peer = streamed_chunks(base, rounds)
        results.append(Result("streamed chunk (2 000-chunk body), per chunk", ours, {"openai AsyncOpenAI": peer}))
        results.append(Result("import time", import_seconds("corvane", 5) if corvane else NAN,
                              {"import openai": import_seconds("openai", 5) if openai else NAN}))
        mem = []
        for which in ("corvane", "openai"):
            if (which == "corvane" and not has_corvane_clients()) or (which == "openai" and not openai):
                mem.append((NAN, NAN))
            else:
                mem.append(peak_rss_kib(which, base + "/v1", 1000))
        results.append(Result("peak RSS with 1 000 completions in flight (KiB as 'ms'/1000: report only)",
                              mem[0][0] / 1000, {"openai": mem[1][0] / 1000}))
        print(f"RSS growth while 1 000 in flight: corvane {mem[0][1]:.0f} KiB, openai {mem[1][1]:.0f} KiB")
    return results


def describe(r: Result) -> str:
    """A result line in operations per second, which reads better for throughput."""
    def rate(s: float) -> str:
        return "n/a" if not s == s else f"{1 / s:,.0f}/s"
    parts = [f"{r.name}: corvane {rate(r.corvane_s)}"]
    for peer, secs in r.peers.items():
        ratio = "n/a" if not (secs == secs and r.corvane_s == r.corvane_s) else f"{secs / r.corvane_s:.2f}x"
        parts.append(f"{peer} {rate(secs)} (corvane/peer speed ratio {ratio})")
    return " | ".join(parts)


if __name__ == "__main__":
    quick = "--quick" in sys.argv
    for res in run(quick=quick):
        if res.name.startswith("peak RSS"):
            print(f"peak RSS with 1 000 in flight: corvane {res.corvane_s * 1000:.0f} KiB, "
                  f"openai {res.peers['openai'] * 1000:.0f} KiB")
        elif res.name.startswith("import"):
            print(f"import time: corvane {res.corvane_s * 1e3:.1f} ms, openai {res.peers['import openai'] * 1e3:.1f} ms")
        else:
            print(describe(res))
