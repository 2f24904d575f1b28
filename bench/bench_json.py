"""JSON round trip through the module: PipelineContext.set then get.

Peers: the standard library (json.loads(json.dumps(x))) and orjson on the same
1 MB nested document. The module never goes through text, so it should beat a
serialise-and-parse round trip.
"""
from __future__ import annotations

import json
import random

import corvane
from common import Result, best_time

try:
    import orjson
except ImportError:  # the benchmark still runs against the standard library
    orjson = None


def make_document(target_bytes: int = 1_000_000, seed: int = 7) -> dict:
    """A deterministic document of nested records, about `target_bytes` as JSON."""
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]

    def record(i: int) -> dict:
        return {
            "id": i,
            "name": " ".join(rng.choice(words) for _ in range(3)),
            "score": rng.random(),
            "delta": -rng.randint(1, 10_000),
            "active": rng.random() < 0.5,
            "parent": None,
            "tags": [rng.choice(words) for _ in range(4)],
            "meta": {
                "created": 1_700_000_000 + i,
                "owner": {"name": rng.choice(words), "level": rng.randint(0, 9)},
                "history": [{"step": j, "ok": j % 2 == 0} for j in range(3)],
            },
        }

    doc = {"version": 1, "items": []}
    size = 0
    i = 0
    while size < target_bytes:
        r = record(i)
        doc["items"].append(r)
        size += len(json.dumps(r))
        i += 1
    return doc


def run() -> list[Result]:
    doc = make_document()
    ctx = corvane.PipelineContext()

    def via_corvane():
        ctx.set("doc", doc)
        return ctx.get("doc")

    peers = {"json": best_time(lambda: json.loads(json.dumps(doc)))}
    if orjson is not None:
        peers["orjson"] = best_time(lambda: orjson.loads(orjson.dumps(doc)))
    return [Result("json_roundtrip_1mb", best_time(via_corvane), peers, target=">= 2x json")]
