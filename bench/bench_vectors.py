"""VectorIndex.search over 100 000 documents of dimension 384, top 10.

Peers, all on the same prepared float32 matrix and query:
- numpy brute-force cosine top-k (matrix @ query, divided by precomputed norms,
  argpartition + sort), limited to one thread like the index search, which runs on
  the caller's thread; run in a subprocess with the BLAS thread variables set;
- the same numpy code on all threads (reported);
- the memory-read floor: the time to merely read the 153.6 MB of embeddings once
  (floors/vector_floor.cpp, compiled and run in this same run when g++ is there).
Also reports the index's peak memory against the raw float bytes (in a subprocess,
so the numbers are not muddied by the peers).
"""
from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Result, best_time  # noqa: E402

N, D, K = 100_000, 384, 10
THREAD_VARS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def make_data():
    rng = np.random.default_rng(42)
    m = rng.standard_normal((N, D), dtype=np.float32)
    q = rng.standard_normal(D, dtype=np.float32)
    return m, q


def numpy_search_fn(m, q):
    norms = np.linalg.norm(m, axis=1)
    qn = np.linalg.norm(q)

    def search():
        s = (m @ q) / (norms * qn)
        top = np.argpartition(-s, K)[:K]
        return top[np.argsort(-s[top], kind="stable")]

    return search


def build_index(m):
    import corvane

    ix = corvane.VectorIndex()
    for start in range(0, N, 1000):
        ix.add_batch([corvane.EmbeddedDocument(str(i), "", m[i]) for i in range(start, min(start + 1000, N))])
    return ix


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def child(mode: str) -> None:
    m, q = make_data()
    if mode == "numpy":
        print(json.dumps({"secs": best_time(numpy_search_fn(m, q))}))
        return
    base_rss = rss_bytes()
    # Reset the peak-RSS mark so the peak below is the index build's own.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    ix = build_index(m)
    print(json.dumps({"peak": peak_rss_bytes() - base_rss, "held": rss_bytes() - base_rss, "docs": len(ix)}))


def run_child(mode: str, env_extra: dict[str, str]) -> dict:
    env = dict(os.environ, **env_extra)
    out = subprocess.run([sys.executable, __file__, mode], capture_output=True, text=True, env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def floor_ms() -> tuple[float, float] | None:
    """(memory-read floor, exact eight-lane kernel) in ms, or None without a compiler."""
    gxx = shutil.which("g++")
    if not gxx:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "vector_floor")
        subprocess.run([gxx, "-O2", "-mavx2", str(HERE / "floors" / "vector_floor.cpp"), "-o", exe], check=True)
        out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
    floor = float(re.search(r"read-bandwidth-floor=([\d.]+) ms", out).group(1))
    lanes = float(re.search(r"lanes-exact=([\d.]+) ms", out).group(1))
    return floor, lanes


def run() -> list[Result]:
    m, q = make_data()
    ix = build_index(m)
    ours = best_time(lambda: ix.search(q, K), repeat=9, number=5)

    # Same answer as numpy (scores agree to float rounding; the index's are exact).
    expected = numpy_search_fn(m, q)()
    got = [int(r.document.id) for r in ix.search(q, K)]
    assert got[:3] == [int(i) for i in expected[:3]], (got, expected)

    peers = {}
    single = run_child("numpy", {v: "1" for v in THREAD_VARS})
    peers["numpy 1 thread"] = single["secs"]
    peers[f"numpy all threads ({os.cpu_count()})"] = best_time(numpy_search_fn(m, q), repeat=9, number=5)
    fl = floor_ms()
    if fl:
        peers["memory-read floor"] = fl[0] / 1e3
        peers["exact 8-lane C++ kernel"] = fl[1] / 1e3
    mem = run_child("memory", {})
    raw = N * D * 4
    results = [
        Result(
            "vector_search_100k_x_384_top10",
            ours,
            peers,
            target=">= 1x numpy 1 thread; <= 1.3x the memory-read floor (ratio >= 0.77)",
        )
    ]
    print(
        f"vector index memory: peak {mem['peak'] / 1e6:.1f} MB, held {mem['held'] / 1e6:.1f} MB "
        f"for {raw / 1e6:.1f} MB of raw floats ({mem['peak'] / raw:.2f}x peak, {mem['held'] / raw:.2f}x held)"
    )
    return results


if __name__ == "__main__":
    child(sys.argv[1])
