"""LocalKnowledgeBackend and its records: storage, scoring, filters, highlights, listing."""
import os
import threading
import time

import numpy as np
import pytest

from conftest import run_python
from corvane import (
    Document,
    KnowledgeStats,
    ListOptions,
    LocalKnowledgeBackend,
    SearchOptions,
    SearchResult,
)


def f32(x):
    return float(np.float32(x))


def score(exact, terms, partial, words):
    e = np.float32(np.float32(exact) / np.float32(terms))
    h = np.float32(np.float32(partial) / np.float32(max(words, 1)))
    return float(np.float32(np.float32(e * np.float32(0.7)) + np.float32(h * np.float32(0.3))))


@pytest.fixture
def pets():
    b = LocalKnowledgeBackend()
    assert b.upload([Document("1", "Cats are small and curious animals"), Document("2", "Dogs are loyal companions")]) == [
        "1",
        "2",
    ]
    return b


def hits(results):
    return [(r.document.id, r.score) for r in results]


@pytest.mark.parametrize(
    "query, options, expected",
    [
        ("cats animals", SearchOptions().limit(5), [("1", score(2, 2, 2, 6))]),
        ("prog", SearchOptions(), []),
        ("cur", SearchOptions(), [("1", score(0, 1, 1, 6))]),  # substring: partial credit only
        ("CATS cats Cats", SearchOptions(), [("1", score(1, 1, 1, 6))]),  # distinct lower-cased terms
        ("are", SearchOptions(), [("2", score(1, 1, 1, 4)), ("1", score(1, 1, 1, 6))]),
        ("are", SearchOptions().limit(1), [("2", score(1, 1, 1, 4))]),
        ("", SearchOptions(), []),
        ("", SearchOptions().min_score(0.0), [("1", 0.0), ("2", 0.0)]),
        ("   \t\n", SearchOptions().min_score(0.0), [("1", 0.0), ("2", 0.0)]),
        ("are", SearchOptions().min_score(f32(score(1, 1, 1, 4))), [("2", score(1, 1, 1, 4))]),
        ("are", SearchOptions().min_score(float("nan")), []),
    ],
)
def test_search_scoring(pets, query, options, expected):
    assert hits(pets.search(query, options)) == expected


def test_score_counts_words_not_occurrences_and_unicode_words():
    b = LocalKnowledgeBackend.with_documents(
        [
            Document("a", "abab ab\u00a0AB x"),  # NBSP separates words; "abab" counts once
            Document("b", "STRASSE Straße ǅemal"),  # full Unicode lower-casing
        ]
    )
    assert hits(b.search("ab", SearchOptions())) == [("a", score(1, 1, 3, 4))]
    assert hits(b.search("straße ǆemal", SearchOptions())) == [("b", score(2, 2, 2, 3))]


def test_namespace_and_filters():
    docs = [
        Document("1", "alpha", "x").with_metadata("lang", "en").with_metadata("n", 1),
        Document("2", "alpha", "y").with_metadata("lang", "en").with_metadata("n", 1.0),
        Document("3", "alpha").with_metadata("n", "1"),
        Document("4", "alpha").with_metadata("obj", {"b": [1, {"c": None}], "a": True}),
        Document("5", "alpha"),
    ]
    b = LocalKnowledgeBackend.with_documents(docs)

    def ids(opts):
        return sorted(r.document.id for r in b.search("alpha", opts))

    assert ids(SearchOptions()) == ["1", "2", "3", "4", "5"]
    assert ids(SearchOptions().namespace("x")) == ["1"]
    assert ids(SearchOptions().filter("lang", "en")) == ["1", "2"]
    assert ids(SearchOptions().filter("n", 1)) == ["1"]  # never equal to 1.0 or "1"
    assert ids(SearchOptions().filter("n", 1.0)) == ["2"]
    assert ids(SearchOptions().filter("n", "1")) == ["3"]
    assert ids(SearchOptions().filter("obj", {"a": True, "b": [1, {"c": None}]})) == ["4"]
    assert ids(SearchOptions().filter("obj", {"a": True, "b": [1, {"c": 0}]})) == []
    assert ids(SearchOptions().filter("lang", "en").filter("lang", "fr")) == []  # a later filter replaces
    assert ids(SearchOptions().filter("lang", "en").namespace("y")) == ["2"]


def test_highlights():
    b = LocalKnowledgeBackend.with_documents([Document("h", "Cats are fast. Dogs are slow! Cats are safe?")])
    (r,) = b.search("cats safe", SearchOptions().include_highlights(True))
    assert r.highlights == ["Cats are safe", "Cats are fast"]
    (r,) = b.search("cats safe", SearchOptions())
    assert r.highlights == []
    b.upload([Document("h", "a x. b x. c x. d x x")])
    (r,) = b.search("x x", SearchOptions().include_highlights(True))
    assert r.highlights == ["a x", "b x", "c x"]  # at most three, stable among equals


def test_upload_get_update_delete_and_timestamps(pets):
    before = int(time.time())
    d = pets.get("1")
    assert (d.id, d.content, d.namespace, d.metadata) == ("1", "Cats are small and curious animals", None, {})
    assert before - 5 <= d.created_at <= d.updated_at <= before + 5
    assert pets.get("zzz") is None
    assert pets.update(Document("zzz", "new")) is False
    assert pets.get("zzz") is None
    assert pets.update(Document("1", "changed", "ns")) is True
    d = pets.get("1")
    assert (d.content, d.namespace, d.created_at) == ("changed", "ns", None)  # the given record replaces
    assert d.updated_at is not None
    assert pets.upload([Document("2", "again")]) == ["2"]
    assert pets.get("2").content == "again"
    assert pets.delete("2") is True and pets.delete("2") is False
    assert pets.stats().document_count == 1


def test_with_documents_keeps_records_as_they_are():
    b = LocalKnowledgeBackend.with_documents([Document("a", "one"), Document("a", "two")])
    d = b.get("a")
    assert (d.content, d.created_at, d.updated_at) == ("two", None, None)


def test_list_stats_clear():
    b = LocalKnowledgeBackend()
    b.upload([Document("b", "1", "y"), Document("a", "2", "x"), Document("c", "3", "x"), Document("d", "4")])
    assert [d.id for d in b.list(ListOptions())] == ["a", "b", "c", "d"]
    assert [d.id for d in b.list(ListOptions().offset(1).limit(1))] == ["b"]
    assert [d.id for d in b.list(ListOptions().namespace("x"))] == ["a", "c"]
    assert [d.id for d in b.list(ListOptions().offset(10))] == []
    assert [d.id for d in b.list(ListOptions().limit(0))] == []
    s = b.stats()
    assert isinstance(s, KnowledgeStats)
    assert (s.document_count, s.namespace_count, s.namespaces) == (4, 2, ["x", "y"])
    assert repr(s) == "KnowledgeStats(documents=4, namespaces=2)"
    assert b.clear("x") == 2
    assert [d.id for d in b.list(ListOptions())] == ["b", "d"]
    assert b.get("b").content == "1"
    assert b.clear("nope") == 0
    assert b.clear() == 2
    assert b.stats().document_count == 0


@pytest.mark.parametrize(
    "obj, text",
    [
        (Document("d", "x"), "Document(id='d', content='x...', namespace=None)"),
        (Document("d", "x", "tech"), "Document(id='d', content='x...', namespace=Some(\"tech\"))"),
        (Document("d", "é" * 40, 'a"b'), "Document(id='d', content='" + "é" * 30 + "...', namespace=Some(\"a\\\"b\"))"),
    ],
)
def test_document_repr(obj, text):
    assert repr(obj) == text


def test_records_are_copies_and_builders_return_new_objects(pets):
    opts = SearchOptions()
    assert opts.limit(1) is not opts
    assert len(pets.search("are", opts)) == 2  # the original options are unchanged
    d = Document("m", "meta").with_metadata("k", [1])
    pets.upload([d])
    got = pets.get("m")
    got.metadata["k"].append(2)
    assert pets.get("m").metadata == {"k": [1]}
    assert d.created_at is None  # upload stamps the stored copy only
    (r,) = pets.search("meta", SearchOptions())
    assert isinstance(r, SearchResult)
    assert repr(r) == f"SearchResult(doc_id='m', score={score(1, 1, 1, 1):.3f})"


@pytest.mark.parametrize(
    "call, exc, name",
    [
        (lambda b: b.upload("docs"), TypeError, "documents"),
        (lambda b: b.upload([Document("a", "b"), "c"]), TypeError, "documents"),
        (lambda b: LocalKnowledgeBackend.with_documents("x"), TypeError, "documents"),
        (lambda b: b.search(1, SearchOptions()), TypeError, "query"),
        (lambda b: b.search("q", ListOptions()), TypeError, "options"),
        (lambda b: b.search("q", None), TypeError, "options"),
        (lambda b: b.list(SearchOptions()), TypeError, "options"),
        (lambda b: b.get(None), TypeError, "id"),
        (lambda b: b.update("x"), TypeError, "document"),
        (lambda b: b.clear(5), TypeError, "namespace"),
        (lambda b: SearchOptions().limit(-1), OverflowError, "limit"),
        (lambda b: ListOptions().offset(-1), OverflowError, "offset"),
        (lambda b: SearchOptions().include_highlights(1), TypeError, "include"),
        (lambda b: Document("a", "b", 3), TypeError, "namespace"),
    ],
)
def test_argument_errors(pets, call, exc, name):
    with pytest.raises(exc, match=f"argument '{name}'"):
        call(pets)
    assert pets.stats().document_count == 2  # nothing lost


def test_unconvertible_metadata_raises():
    with pytest.raises(TypeError):
        Document("a", "b").with_metadata("k", {1: 2})
    with pytest.raises(TypeError):
        SearchOptions().filter("k", {1: 2})
    with pytest.raises(TypeError):
        SearchResult()


def test_large_and_adversarial_contents_are_searched():
    big = ("lorem ipsum " * 2_000_000) + "needle"
    b = LocalKnowledgeBackend.with_documents(
        [Document("big", big), Document("ws", " " * 1_000_000), Document("aa", "a" * 1_000_000)]
    )
    assert [r.document.id for r in b.search("needle", SearchOptions())] == ["big"]
    (r,) = b.search("aaaa", SearchOptions())
    assert r.document.id == "aa" and r.score == score(0, 1, 1, 1)
    assert len(b.search("ipsum", SearchOptions().include_highlights(True))[0].highlights) == 1


def test_threads_share_one_backend():
    b = LocalKnowledgeBackend()
    errors = []

    def work(t):
        try:
            for i in range(100):
                b.upload([Document(f"{t}-{i}", f"word{t} common text", str(t % 3))])
                b.search("common", SearchOptions().limit(3))
                if i % 5 == 0:
                    b.delete(f"{t}-{i}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert b.stats().document_count == 8 * 80


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_dropped_backends_leave_no_threads():
    base = thread_count()
    for _ in range(50):
        b = LocalKnowledgeBackend()
        b.upload([Document("a", "b")])
        del b
    assert thread_count() <= base


def test_forked_child_gets_its_own_runtime():
    proc = run_python(
        """
        import os
        from corvane import LocalKnowledgeBackend, Document, SearchOptions
        b = LocalKnowledgeBackend()
        b.upload([Document("a", "alpha beta")])
        pid = os.fork()
        if pid == 0:
            ok = [r.document.id for r in b.search("alpha", SearchOptions())] == ["a"]
            b.upload([Document("c", "child")])
            os._exit(0 if ok and b.stats().document_count == 2 else 3)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        assert b.stats().document_count == 1
        print("done")
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "done"


def test_exit_with_threads_blocked_in_calls():
    for _ in range(3):
        proc = run_python(
            """
            import threading
            from corvane import LocalKnowledgeBackend, Document, SearchOptions
            b = LocalKnowledgeBackend()
            b.upload([Document("a", "alpha " * 10000)])
            def spin():
                while True:
                    b.search("alpha", SearchOptions())
            for _ in range(4):
                threading.Thread(target=spin, daemon=True).start()
            print("done")
            """
        )
        assert proc.returncode == 0, proc.stderr[-500:]
        assert proc.stdout.strip() == "done"
