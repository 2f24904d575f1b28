// Text chunking: splitting a text into pieces small enough to embed or to put into a
// prompt, with one of four strategies.
//
// Sizes and positions are bytes of the UTF-8 text (the position fields keep their
// historical names start_char / end_char). No cut ever splits a character: where a
// byte position falls inside one, fixed windows end at the character's start (a
// window always holds at least one character) and overlap tails start at the
// following character boundary.
//
//  - Fixed: windows of `size` bytes, each starting `size - overlap` after the previous
//    (overlap ignored when not below size), emitted untrimmed; blank windows skipped.
//    Positions are exact byte offsets. A size of 0 yields no chunk: a zero-byte window
//    holds no text.
//  - Recursive: the first separator of "\n\n", "\n", ". ", ", ", " " that occurs
//    splits the text into pieces (separator kept on each), packed greedily up to
//    `size` bytes, carrying the last `overlap` bytes of a chunk into the next; a text
//    without any separator falls back to fixed windows. Positions are exact byte
//    offsets of the untrimmed packed text; chunk texts are trimmed. An overlap that
//    is not below size is ignored, as in the fixed cutter: honouring it would carry
//    the whole text so far into every following chunk.
//  - Sentence: Unicode sentences (those containing a letter or digit), trimmed and
//    joined by one space up to `size` bytes. Positions count every sentence as its
//    trimmed length plus one byte.
//  - Paragraph: parts between "\n\n", trimmed and joined by "\n\n" up to `size`
//    bytes; a paragraph longer than `size` goes through the recursive cutter.
//    Positions count every paragraph as its trimmed length plus two bytes.
//
// Every strategy runs in time linear in the text plus the size of its output.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::rag {

struct Chunk {
  std::string text;
  std::uint64_t index = 0;
  std::uint64_t start_char = 0;
  std::uint64_t end_char = 0;
};

enum class ChunkStrategy { Fixed, Recursive, Sentence, Paragraph };

// "fixed", "recursive", "sentence" or "paragraph", compared after lower-casing.
std::optional<ChunkStrategy> parse_chunk_strategy(std::string_view name);

// An empty or blank text gives no chunk, whatever the strategy.
std::vector<Chunk> chunk(std::string_view text, std::size_t size, std::size_t overlap, ChunkStrategy strategy);

std::vector<Chunk> chunk_fixed(std::string_view text, std::size_t size, std::size_t overlap);
std::vector<Chunk> chunk_recursive(std::string_view text, std::size_t size, std::size_t overlap);
std::vector<Chunk> chunk_sentences(std::string_view text, std::size_t size);
std::vector<Chunk> chunk_paragraphs(std::string_view text, std::size_t size, std::size_t overlap);

}  // namespace corvane::rag
