"""chunk(..., strategy="recursive") on 10 MB of prose, size 500, overlap 50.

Peers on the same text in the same run: langchain-text-splitters'
RecursiveCharacterTextSplitter (same size and overlap; it measures length in
characters, equal to bytes on this ASCII prose) and semantic-text-splitter's
TextSplitter (capacity 500 characters, overlap 50; reported). The corvane figure
includes building the Python Chunk objects.
"""
from __future__ import annotations

import random

import corvane
from common import Result, best_time

SIZE, OVERLAP = 500, 50

WORDS = (
    "the of and to in is was he for it with as his on be at by had are but from or have an they which one you "
    "were her all she there would their we him been has when who will more no if out so said what up its about "
    "into than them can only other new some could time these two may then do first any my now such like our "
    "over man me even most made after also did many before must through back years where much your way well "
    "down should because each just those people river mountain library window garden morning evening story"
).split()


def make_prose(target: int = 10_000_000, seed: int = 11) -> str:
    """Paragraphs of 2-8 sentences of 5-25 words, separated by blank lines."""
    rng = random.Random(seed)
    paras, size = [], 0
    while size < target:
        sents = []
        for _ in range(rng.randint(2, 8)):
            words = [rng.choice(WORDS) for _ in range(rng.randint(5, 25))]
            if rng.random() < 0.3:
                words[rng.randrange(len(words))] += ","
            sents.append(" ".join(words).capitalize() + rng.choice([".", ".", ".", "?", "!"]))
        p = " ".join(sents)
        paras.append(p)
        size += len(p) + 2
    return "\n\n".join(paras)


def run() -> list[Result]:
    text = make_prose()
    ours = best_time(lambda: corvane.chunk(text, SIZE, OVERLAP, "recursive"), repeat=5, number=1)
    peers = {}
    try:
        from langchain_text_splitters import RecursiveCharacterTextSplitter

        splitter = RecursiveCharacterTextSplitter(chunk_size=SIZE, chunk_overlap=OVERLAP)
        peers["langchain RecursiveCharacterTextSplitter"] = best_time(
            lambda: splitter.split_text(text), repeat=3, number=1
        )
    except ImportError:
        pass
    try:
        from semantic_text_splitter import TextSplitter

        sts = TextSplitter(SIZE, overlap=OVERLAP)
        peers["semantic-text-splitter"] = best_time(lambda: sts.chunks(text), repeat=3, number=1)
    except ImportError:
        pass
    n = len(corvane.chunk(text, SIZE, OVERLAP, "recursive"))
    print(f"chunking: {len(text) / 1e6:.1f} MB of prose -> {n} chunks")
    return [Result("chunk_recursive_10mb", ours, peers, target=">= 4x langchain")]
