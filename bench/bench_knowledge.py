"""LocalKnowledgeBackend.search over 10 000 documents, top 10.

Peer: the same word-match scoring written in plain Python over the same documents
(lower-case, split, count words containing each distinct term, exact terms, sort).
"""
from __future__ import annotations

import random

import corvane
from common import Result, best_time

VOCAB = (
    "vector index search query token embedding model latency memory python native library chunk "
    "sentence paragraph retrieval document namespace metadata score filter highlight cache thread "
    "runtime lock storage network request response stream agent tool schema prompt template"
).split()


def make_docs(n: int = 10_000, seed: int = 5) -> list[tuple[str, str]]:
    rng = random.Random(seed)
    docs = []
    for i in range(n):
        sents = []
        for _ in range(rng.randint(3, 6)):
            words = [rng.choice(VOCAB) for _ in range(rng.randint(6, 14))]
            if rng.random() < 0.2:
                words[0] = words[0].upper()
            sents.append(" ".join(words).capitalize() + ".")
        docs.append((f"doc-{i}", " ".join(sents)))
    return docs


def python_search(docs, query, limit):
    terms = list(dict.fromkeys(query.lower().split()))
    if not terms:
        return []
    results = []
    for doc_id, content in docs:
        words = content.lower().split()
        partial = 0
        exact = 0
        for t in terms:
            hit = 0
            equal = False
            for w in words:
                if t in w:
                    hit += 1
                    if w == t:
                        equal = True
            partial += hit
            exact += equal
        if partial == 0:
            continue
        score = exact / len(terms) * 0.7 + partial / max(len(words), 1) * 0.3
        if score > 0:
            results.append((doc_id, score))
    results.sort(key=lambda r: -r[1])
    return results[:limit]


def run() -> list[Result]:
    docs = make_docs()
    backend = corvane.LocalKnowledgeBackend()
    backend.upload([corvane.Document(i, c) for i, c in docs])
    query = "vector latency cache"
    opts = corvane.SearchOptions().limit(10)
    ours = best_time(lambda: backend.search(query, opts), repeat=7, number=3)
    peer = best_time(lambda: python_search(docs, query, 10), repeat=3, number=1)
    got = {r.document.id for r in backend.search(query, opts)}
    want = {i for i, _ in python_search(docs, query, 10)}
    assert len(got & want) >= 8, (got, want)  # equal scores may order differently at the cut
    return [Result("knowledge_search_10k_docs", ours, {"plain Python": peer}, target=">= 20x plain Python")]
