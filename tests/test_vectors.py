"""Vector functions and VectorIndex: exact single-precision results, ranking, storage."""
import math
import random
import threading

import numpy as np
import pytest

import corvane
from corvane import EmbeddedDocument, VectorIndex, VectorSearchResult


def f32(x):
    return float(np.float32(x))


def ref_dot(a, b):
    """The plain in-order loop in single precision."""
    s = np.float32(0)
    for x, y in zip(a, b):
        s = np.float32(s + np.float32(np.float32(x) * np.float32(y)))
    return s


def ref_norm(v):
    s = np.float32(0)
    for x in v:
        s = np.float32(s + np.float32(np.float32(x) * np.float32(x)))
    return np.float32(np.sqrt(s))


def ref_cos(a, b):
    na, nb = ref_norm(a), ref_norm(b)
    if na == 0 or nb == 0:
        return 0.0
    with np.errstate(all="ignore"):
        return float(np.float32(ref_dot(a, b) / np.float32(na * nb)))


def same(x, y):
    return (math.isnan(x) and math.isnan(y)) or x == y


@pytest.mark.parametrize(
    "fn, args, expected",
    [
        ("cosine_similarity", ([1, 0], [1, 0]), 1.0),
        ("cosine_similarity", ([1, 0], [0, 1]), 0.0),
        ("cosine_similarity", ([0, 0], [1, 1]), 0.0),
        ("cosine_similarity", ([], []), 0.0),
        ("cosine_similarity", ([1, 0], [1, 0, 5]), f32(1 / f32(math.sqrt(26)))),
        ("dot_product", ([1, 2], [3]), 3.0),
        ("dot_product", ([], [1, 2]), 0.0),
        ("dot_product", ([0.1, 0.2], [0.3, 0.4]), float(ref_dot([0.1, 0.2], [0.3, 0.4]))),
        ("euclidean_distance", ([1, 2, 3], [1]), 0.0),
        ("euclidean_distance", ([0, 0], [3, 4, 100]), 5.0),
        ("euclidean_distance", ([], [1]), 0.0),
        ("normalize", ([3, 4],), [f32(0.6), f32(0.8)]),
        ("normalize", ([0, 0],), [0.0, 0.0]),
        ("normalize", ([],), []),
        ("normalize", ([1e-30, 0],), [0.0, 0.0]),  # the sum of squares underflows to exactly 0
    ],
)
def test_vector_functions(fn, args, expected):
    assert getattr(corvane, fn)(*args) == expected


def test_functions_are_exact_single_precision_in_index_order():
    rng = random.Random(3)
    for n in (1, 7, 8, 9, 100, 385):
        a = [rng.uniform(-1, 1) for _ in range(n)]
        b = [rng.uniform(-1, 1) for _ in range(n + rng.randint(0, 3))]
        assert corvane.dot_product(a, b) == float(ref_dot(a, b))
        assert corvane.cosine_similarity(a, b) == ref_cos(a, b)
        assert corvane.normalize(a) == [float(np.float32(np.float32(x) / ref_norm(a))) for x in a]


@pytest.mark.parametrize(
    "a, b",
    [
        ([float("nan"), 1], [1, 1]),
        ([float("inf"), 1], [1, 1]),
        ([1e30, 1e30], [1e30, 1e30]),  # sums overflow to inf
        ([1e300], [1]),  # rounds to inf in single precision
    ],
)
def test_non_finite_values_never_fail(a, b):
    for fn in (corvane.dot_product, corvane.cosine_similarity, corvane.euclidean_distance):
        assert isinstance(fn(a, b), float)
    assert len(corvane.normalize(a)) == len(a)


@pytest.mark.parametrize(
    "call, exc, name",
    [
        (lambda: corvane.dot_product("12", [1]), TypeError, "a"),
        (lambda: corvane.dot_product([1], ["x"]), TypeError, "b"),
        (lambda: corvane.cosine_similarity([1], None), TypeError, "b"),
        (lambda: corvane.normalize({1, 2}), TypeError, "v"),
        (lambda: corvane.normalize(np.zeros((2, 2))), TypeError, "v"),
        (lambda: EmbeddedDocument("a", "b", "123"), TypeError, "embedding"),
        (lambda: EmbeddedDocument(1, "b", []), TypeError, "id"),
        (lambda: VectorIndex().search("q", 1), TypeError, "query"),
        (lambda: VectorIndex().search([1], -1), OverflowError, "limit"),
        (lambda: VectorIndex().search([1], 1.5), TypeError, "limit"),
        (lambda: VectorIndex().search_with_threshold([1], 1, "x"), TypeError, "min_score"),
        (lambda: VectorIndex().add({"id": "a"}), TypeError, "document"),
        (lambda: VectorIndex().add_batch("ab"), TypeError, "documents"),
        (lambda: VectorIndex.with_documents([EmbeddedDocument("a", "", []), 3]), TypeError, "documents"),
        (lambda: VectorIndex().get(None), TypeError, "id"),
    ],
)
def test_argument_errors_name_the_argument(call, exc, name):
    with pytest.raises(exc, match=f"argument '{name}'"):
        call()


@pytest.mark.parametrize(
    "embedding",
    [
        pytest.param([1, 2.5, True], id="list-of-numbers"),
        pytest.param((1, 2.5, 1), id="tuple"),
        pytest.param(np.array([1, 2.5, 1], dtype=np.float32), id="numpy-f32"),
        pytest.param(np.array([1, 2.5, 1], dtype=np.float64), id="numpy-f64"),
        pytest.param(np.array([1, 9, 2.5, 9, 1], dtype=np.float32)[::2], id="numpy-strided"),
        pytest.param(np.array([1, 2, 1], dtype=np.int64) * np.array([1, 1.25, 1]), id="numpy-computed"),
        pytest.param([np.float32(1), np.float64(2.5), np.int8(1)], id="numpy-scalars"),
    ],
)
def test_embeddings_accept_sequences_and_buffers(embedding):
    assert EmbeddedDocument("d", "c", embedding).embedding == [1.0, 2.5, 1.0]


def test_embedded_document_fields_and_with_metadata():
    d = EmbeddedDocument("x", "text", [0.1, 2])
    assert (d.id, d.content, d.embedding, d.metadata) == ("x", "text", [f32(0.1), 2.0], {})
    e = d.with_metadata("k", {"b": [1, None]}).with_metadata("j", 1.5).with_metadata("k", "v")
    assert e.metadata == {"j": 1.5, "k": "v"}
    assert d.metadata == {}
    assert repr(e) == "EmbeddedDocument(id='x', embedding_dim=2)"
    with pytest.raises(TypeError):
        d.with_metadata("k", {1: "a"})
    with pytest.raises(TypeError):
        corvane.VectorSearchResult()


def test_search_spec_example_and_repr():
    ix = VectorIndex.with_documents([EmbeddedDocument("1", "a", [1, 0, 0]), EmbeddedDocument("2", "b", [0, 1, 0])])
    (hit,) = ix.search([0.9, 0.1, 0.0], 1)
    assert isinstance(hit, VectorSearchResult)
    assert hit.document.id == "1"
    assert hit.score == ref_cos([0.9, 0.1, 0.0], [1, 0, 0])
    assert repr(hit) == "VectorSearchResult(id='1', score=0.994)"
    ix.add(EmbeddedDocument("3", "c", [0.99512, math.sqrt(1 - 0.99512**2), 0]))
    top = ix.search([1, 0, 0], 3)
    assert [r.document.id for r in top] == ["1", "3", "2"]
    assert repr(top[1]).endswith("score=0.995)")


def test_ties_keep_document_order_limit_and_threshold():
    docs = [EmbeddedDocument(str(i), "", [1, 1] if i % 2 else [1, 0]) for i in range(20)]
    ix = VectorIndex.with_documents(docs)
    hits = ix.search([1, 1], 100)
    assert [h.document.id for h in hits] == [str(i) for i in range(1, 20, 2)] + [str(i) for i in range(0, 20, 2)]
    assert ix.search([1, 1], 0) == []
    assert len(ix.search([1, 1], 3)) == 3
    exact = f32(ref_cos([1, 1], [1, 0]))
    kept = ix.search_with_threshold([1, 1], 100, exact)
    assert len(kept) == 20  # a score equal to the threshold is kept
    kept = ix.search_with_threshold([1, 1], 100, np.nextafter(np.float32(exact), np.float32(2)))
    assert [h.document.id for h in kept] == [str(i) for i in range(1, 20, 2)]
    assert ix.search_with_threshold([1, 1], 100, float("nan")) == []
    assert VectorIndex().search([1], 5) == []


def test_add_replaces_in_place_and_remove_swaps_in_the_last():
    ix = VectorIndex()
    for i in "abc":
        ix.add(EmbeddedDocument(i, i, [1.0]))
    ix.add(EmbeddedDocument("a", "new", [2.0, 3.0]).with_metadata("m", 1))
    assert len(ix) == 3 and ix.ids() == ["a", "b", "c"]
    a = ix.get("a")
    assert (a.content, a.embedding, a.metadata) == ("new", [2.0, 3.0], {"m": 1})
    assert ix.remove("a") is True
    assert ix.ids() == ["c", "b"]
    assert ix.remove("a") is False
    assert ix.get("a") is None
    assert ix.get("c").embedding == [1.0]
    ix.clear()
    assert ix.is_empty() and len(ix) == 0 and ix.ids() == []


class Model:
    """The index as the plain algorithm describes it."""

    def __init__(self):
        self.docs = []

    def add(self, id, emb):
        for i, (k, _) in enumerate(self.docs):
            if k == id:
                self.docs[i] = (id, emb)
                return
        self.docs.append((id, emb))

    def remove(self, id):
        for i, (k, _) in enumerate(self.docs):
            if k == id:
                last = self.docs.pop()
                if i < len(self.docs):
                    self.docs[i] = last
                return True
        return False


@pytest.mark.parametrize("dims", [[8], [13], [384], [3, 5, 8, 0, 17]], ids=["d8", "d13", "d384", "mixed"])
def test_index_scores_are_bit_identical_to_cosine_similarity_through_changes(dims):
    rng = random.Random(len(dims) * 1000 + dims[0])
    ix, model = VectorIndex(), Model()
    ids = [f"id{i}" for i in range(60)]
    for step in range(300):
        op = rng.random()
        id = rng.choice(ids)
        if op < 0.7:
            emb = [rng.uniform(-1, 1) for _ in range(rng.choice(dims))]
            emb = [f32(x) for x in emb]
            ix.add(EmbeddedDocument(id, "", emb))
            model.add(id, emb)
        else:
            assert ix.remove(id) == model.remove(id)
        if step % 25 == 0:
            assert ix.ids() == [k for k, _ in model.docs]
    assert ix.ids() == [k for k, _ in model.docs]
    for qdim in sorted(set(dims + [dims[0] + 3, 1])):
        q = [f32(rng.uniform(-1, 1)) for _ in range(qdim)]
        hits = ix.search(q, len(model.docs))
        expected = sorted(
            ((ref_cos(q, e), i, k) for i, (k, e) in enumerate(model.docs)), key=lambda t: (-t[0], t[1])
        )
        assert [(h.score, h.document.id) for h in hits] == [(s, k) for s, _, k in expected]
        for h in hits[:5]:
            assert h.score == corvane.cosine_similarity(q, h.document.embedding)


def test_nan_and_infinite_embeddings_rank_without_failing():
    ix = VectorIndex()
    embs = [[1, 0], [float("nan"), 1], [0.5, 0.5], [float("inf"), 0], [0, 0], [1, 0]]
    for i, e in enumerate(embs):
        ix.add(EmbeddedDocument(str(i), "", e))
    hits = ix.search([1, 0], 10)
    assert len(hits) == 6
    finite = [h for h in hits if not math.isnan(h.score)]
    assert [h.document.id for h in finite] == ["0", "5", "2", "4"]  # NaN scores come last
    assert all(math.isnan(h.score) for h in hits[4:])
    assert [h.document.id for h in ix.search_with_threshold([1, 0], 10, -1.0)] == ["0", "5", "2", "4"]
    assert len(ix.search([float("nan"), 0], 10)) == 6


def test_numpy_query_matches_list_query():
    rng = np.random.default_rng(5)
    m = rng.standard_normal((100, 40)).astype(np.float32)
    ix = VectorIndex.with_documents([EmbeddedDocument(str(i), "", m[i]) for i in range(100)])
    q = rng.standard_normal(40).astype(np.float32)
    a = [(h.document.id, h.score) for h in ix.search(q, 10)]
    b = [(h.document.id, h.score) for h in ix.search(q.tolist(), 10)]
    assert a == b
    assert a[0][1] == ref_cos(q.tolist(), m[int(a[0][0])].tolist())


def test_results_are_copies():
    ix = VectorIndex.with_documents([EmbeddedDocument("a", "", [1.0]).with_metadata("k", [1])])
    d = ix.get("a")
    d.metadata["k"].append(2)
    d.embedding.append(5)
    assert ix.get("a").metadata == {"k": [1]}
    assert ix.search([1], 1)[0].document.embedding == [1.0]


def test_threads_share_one_index():
    ix = VectorIndex()
    errors = []

    def work(t):
        try:
            for i in range(200):
                ix.add(EmbeddedDocument(f"{t}-{i % 50}", "", [float(t), float(i)]))
                ix.search([1.0, 1.0], 5)
                if i % 7 == 0:
                    ix.remove(f"{t}-{i % 50}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(ix.ids()) == sorted(set(ix.ids()))
    assert len(ix) == len(ix.ids())
