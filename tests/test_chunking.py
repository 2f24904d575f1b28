"""chunk(): the four strategies, exact byte positions, character-safe cuts, bad input."""
import random

import pytest

from conftest import TRUNCATION_CASES, check_truncated
import corvane
from corvane import Chunk, chunk

STRATEGIES = ["fixed", "recursive", "sentence", "paragraph"]
WS = " \t\n\r\x0b\x0c"


def rows(chunks):
    return [(c.text, c.index, c.start_char, c.end_char) for c in chunks]


# ---------------------------------------------------------------- reference algorithms (ASCII)
def ref_fixed(text, size, overlap):
    eff = overlap if overlap < size else 0
    out, pos, idx = [], 0, 0
    while True:
        end = min(pos + size, len(text))
        w = text[pos:end]
        if w.strip(WS):
            out.append((w, idx, pos, end))
            idx += 1
        if pos + size >= len(text):
            return out
        pos = end - eff


def ref_recursive(text, size, overlap):
    if len(text) <= size:
        return [(text, 0, 0, len(text))]
    sep = next((s for s in ["\n\n", "\n", ". ", ", ", " "] if s in text), None)
    if sep is None:
        return ref_fixed(text, size, overlap)
    overlap = overlap if overlap < size else 0  # see test_recursive_overlap_not_below_size_is_ignored
    parts = text.split(sep)
    pieces = [p + sep for p in parts[:-1]] + [parts[-1]]
    out, cur, start, consumed, idx = [], "", 0, 0, 0
    for p in pieces:
        if len(cur) + len(p) > size:
            if cur.strip(WS):
                out.append((cur.strip(WS), idx, start, start + len(cur)))
                idx += 1
            if overlap > 0 and cur:
                tail = cur[-min(overlap, len(cur)):]
                cur, start = tail + p, max(consumed - len(tail), 0)
            else:
                cur, start = p, consumed
        else:
            cur += p
        consumed += len(p)
    if cur.strip(WS):
        out.append((cur.strip(WS), idx, start, start + len(cur)))
    return out


def ref_paragraph(text, size, overlap):
    out, cur, start, pos = [], "", 0, 0

    def emit(t, s, e):
        out.append((t, len(out), s, e))

    for part in text.split("\n\n"):
        p = part.strip(WS)
        if not p:
            pos += 2
            continue
        here = pos
        pos = here + len(p) + 2
        if cur and len(cur) + 2 + len(p) <= size:
            cur += "\n\n" + p
            continue
        if cur:
            emit(cur, start, here)
            cur = ""
        elif len(p) <= size:
            cur = p
            continue
        if len(p) > size:
            for t, _, s, e in ref_recursive(p, size, overlap):
                emit(t, s + here, e + here)
            cur, start = "", pos
        else:
            cur, start = p, here
    if cur:
        emit(cur, start, pos)
    return out


def random_text(rng, n):
    alphabet = ["a", "b", "c", " ", " ", "  ", "\n", "\n\n", ". ", ", ", "\t", "xyz"]
    return "".join(rng.choice(alphabet) for _ in range(n))


# ---------------------------------------------------------------- examples and edge cases
@pytest.mark.parametrize(
    "args, expected",
    [
        (("short text",), [("short text", 0, 0, 10)]),
        (("  padded  ",), [("  padded  ", 0, 0, 10)]),  # a text that fits is not trimmed
        (("a" * 1200, 500, 50), [("a" * 500, 0, 0, 500), ("a" * 500, 1, 450, 950), ("a" * 300, 2, 900, 1200)]),
        (("a" * 10, 4, 4, "fixed"), [("aaaa", 0, 0, 4), ("aaaa", 1, 4, 8), ("aa", 2, 8, 10)]),
        (("a" * 10, 4, 9, "FIXED"), [("aaaa", 0, 0, 4), ("aaaa", 1, 4, 8), ("aa", 2, 8, 10)]),
        (("ab    cd", 2, 0, "fixed"), [("ab", 0, 0, 2), ("cd", 1, 6, 8)]),  # blank windows skipped
        (("abcdef", 4, 2, "fixed"), [("abcd", 0, 0, 4), ("cdef", 1, 2, 6)]),
        (("aaa\n\n" + "b" * 20 + "\n\ncc", 10, 0), [("aaa", 0, 0, 5), ("b" * 20, 1, 5, 27), ("cc", 2, 27, 29)]),
        (("One. Two. Three.", 9, 50, "sentence"), [("One. Two.", 0, 0, 10), ("Three.", 1, 10, 17)]),
        (("A\n\nB", 500, 50, "Paragraph"), [("A\n\nB", 0, 0, 6)]),
        (("\n\n\n\nA", 500, 50, "paragraph"), [("A", 0, 0, 7)]),
        (("Hello world! How are you? Pi is 3.14 today.", 1, 0, "sentence"),
         [("Hello world!", 0, 0, 13), ("How are you?", 1, 13, 26), ("Pi is 3.14 today.", 2, 26, 44)]),
        # "??" continues the sentence before it (no break between terminators)
        (("... !!! Real one. ?? ", 100, 0, "sentence"), [("Real one. ??", 0, 0, 13)]),
    ],
)
def test_examples(args, expected):
    assert rows(chunk(*args)) == expected


def test_recursive_overlap_carries_whole_short_accumulation():
    # size 12, overlap 10: "ab cd " (6 bytes) is shorter than the overlap, so all of it
    # is carried in front of the next piece.
    got = rows(chunk("ab cd efghijk lm", 12, 10))
    assert got == ref_recursive("ab cd efghijk lm", 12, 10)
    assert got[1][0].startswith("ab cd")


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("text", ["", " ", " \n\t \r\n ", "\u3000\u2028\xa0"])
def test_blank_text_gives_nothing(strategy, text):
    assert chunk(text, 5, 1, strategy) == []


@pytest.mark.parametrize("seed", range(12))
def test_fixed_recursive_paragraph_follow_the_algorithm(seed):
    rng = random.Random(seed)
    text = random_text(rng, rng.randint(1, 400))
    size = rng.randint(1, 60)
    overlap = rng.randint(0, 70)
    if not text.strip(WS):
        return
    assert rows(chunk(text, size, overlap, "fixed")) == ref_fixed(text, size, overlap)
    assert rows(chunk(text, size, overlap, "recursive")) == ref_recursive(text, size, overlap)
    assert rows(chunk(text, size, overlap, "paragraph")) == ref_paragraph(text, size, overlap)


def test_recursive_overlap_not_below_size_is_ignored():
    # Honouring an overlap >= size would put everything read so far into each new
    # chunk, so the chunks (and the work) would grow without bound.
    text = "w " * 2000
    got = chunk(text, 10, 10_000)
    assert rows(got) == rows(chunk(text, 10, 0))
    assert max(len(c) for c in got) <= 10


# ---------------------------------------------------------------- UTF-8
MULTIBYTE = ["é", "€", "😀", "a", " ", "\n\n", ". ", "\u2003", "ß"]


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("strategy", ["fixed", "recursive", "paragraph"])
def test_no_cut_splits_a_character(seed, strategy):
    rng = random.Random(seed)
    text = "".join(rng.choice(MULTIBYTE) for _ in range(rng.randint(1, 200)))
    data = text.encode()
    size, overlap = rng.randint(1, 9), rng.randint(0, 6)
    for c in chunk(text, size, overlap, strategy):
        raw = c.text.encode()
        if strategy == "fixed":
            assert raw == data[c.start_char:c.end_char]
            assert len(raw) <= max(size, 4)
        elif strategy == "recursive":
            assert data[c.start_char:c.end_char].decode().strip() == c.text.strip()


def test_fixed_window_smaller_than_a_character_holds_that_character():
    assert rows(chunk("😀é", 1, 0, "fixed")) == [("😀", 0, 0, 4), ("é", 1, 4, 6)]
    assert rows(chunk("aé", 2, 0, "fixed")) == [("a", 0, 0, 1), ("é", 1, 1, 3)]


def test_len_counts_bytes():
    assert len(chunk("héllo")[0]) == 6


# ---------------------------------------------------------------- size 0 and bad input
@pytest.mark.parametrize(
    "strategy, expected",
    [
        ("fixed", []),  # a window of zero bytes holds no text
        ("recursive", [("a", 0, 0, 2), ("b", 1, 2, 3)]),  # pieces larger than size stay whole
        ("sentence", [("One.", 0, 0, 5), ("Two.", 1, 5, 10)]),
        ("paragraph", [("a", 0, 0, 2), ("b", 1, 2, 3)]),  # through the recursive cutter
    ],
)
def test_size_zero_terminates(strategy, expected):
    text = {"recursive": "a b", "sentence": "One. Two.", "paragraph": "a b"}.get(strategy, "abc")
    assert rows(chunk(text, 0, 0, strategy)) == expected
    assert isinstance(chunk("x" * 1000, 0, 3, strategy), list)


@pytest.mark.parametrize(
    "kwargs, exc, match",
    [
        ({"text": 1}, TypeError, "argument 'text'"),
        ({"text": b"x"}, TypeError, "argument 'text'"),
        ({"text": "x", "size": -1}, OverflowError, "argument 'size'"),
        ({"text": "x", "size": 2**64}, OverflowError, "argument 'size'"),
        ({"text": "x", "overlap": 1.5}, TypeError, "argument 'overlap'"),
        ({"text": "x", "strategy": 3}, TypeError, "argument 'strategy'"),
        ({"text": "\ud800"}, ValueError, "argument 'text'"),
        (
            {"text": "x", "strategy": "Words"},
            ValueError,
            r"^Unknown strategy: Words\. Use 'fixed', 'recursive', 'sentence', or 'paragraph'$",
        ),
    ],
)
def test_argument_errors(kwargs, exc, match):
    with pytest.raises(exc, match=match):
        chunk(**kwargs)


def test_none_means_default():
    assert rows(chunk("a b " * 300, None, None, None)) == rows(chunk("a b " * 300))


def test_chunk_repr_escapes_and_truncates():
    (c,) = chunk('say "hi"\\\t\x01\x7f', 100, 0, "fixed")
    assert repr(c) == 'Chunk(index=0, start=0, end=12, text="say \\"hi\\"\\\\\\t\\u{1}\\u{7f}")'
    with pytest.raises(TypeError):
        Chunk()


@pytest.mark.parametrize("text", TRUNCATION_CASES)
def test_chunk_repr_truncates_on_character_boundaries(text):
    if not text:
        return
    (c,) = chunk("x" + text, 10_000, 0, "fixed")
    shown = repr(c).split('text="', 1)[1][:-2]
    check_truncated("x" + text, shown)


@pytest.mark.parametrize(
    "text, size, overlap",
    [
        pytest.param("a" * 100_000_000, 500, 50, id="100MB-no-separator"),
        pytest.param("x" + " " * 3_000_000 + "y", 100_000, 99_999, id="whitespace-with-huge-overlap"),
        pytest.param("x " * 1_000_000, 100_000, 50_000, id="large-size-tiny-pieces"),
        pytest.param("\n\n" * 2_000_000, 10, 5, id="only-separators"),
        pytest.param(". " * 1_000_000 + "end", 50, 10, id="punctuation-without-letters"),
    ],
)
def test_adversarial_texts_complete(text, size, overlap):
    # Linear work: each of these would take hours if some step rescanned the text
    # (the blank windows of the whitespace case overlap by all but one byte).
    for strategy in STRATEGIES:
        out = chunk(text, size, overlap, strategy)
        assert all(c.index == i for i, c in enumerate(out))
