/*
 * Splits text into chunks for retrieval by one of four strategies chosen by name. Fixed windows
 * slide over the bytes with overlap. The recursive strategy packs pieces that end in the first
 * separator present. The sentence and paragraph strategies pack trimmed units up to the size
 * limit, and oversized paragraphs go through the recursive splitter. Every strategy cuts only at
 * UTF-8 character boundaries, and windows that are only whitespace are never emitted.
 * NonSpaceCursor lets a pass over overlapping windows skip leading whitespace without scanning it
 * again.
 */
#include "corvane/chunking/chunking.hpp"

#include <algorithm>
#include <array>

#include "corvane/text/unicode.hpp"
#include "corvane/text/utf8.hpp"

namespace corvane::rag {

namespace {

// Space plus tab, newline, vertical tab, form feed and carriage return.
inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The first character boundary at or after pos.
std::size_t ceil_boundary(std::string_view s, std::size_t pos) {
  while (pos < s.size() && !text::is_char_boundary(s, pos)) ++pos;
  // Positions past the end are clamped to the size.
  return std::min(pos, s.size());
}

// The boundary just after the character that starts at pos (pos < size).
std::size_t next_boundary(std::string_view s, std::size_t pos) { return ceil_boundary(s, pos + 1); }

// Finds the first non-whitespace character at or after a position that only moves
// forward, remembering how far it has looked: the whitespace between is scanned once
// however many windows overlap it.
class NonSpaceCursor {
 public:
  explicit NonSpaceCursor(std::string_view s) : s_(s) {}
  // Position of the first non-whitespace character in [from, limit), or limit.
  // `from` must not decrease between calls.
  std::size_t find(std::size_t from, std::size_t limit) {
    // Keeping `at_` when it is already past `from` is sound because the bytes between the old
    // `from` and `at_` were all whitespace.
    if (at_ < from) at_ = from;
    while (at_ < limit) {
      const auto b = static_cast<unsigned char>(s_[at_]);
      if (b < 0x80) {
        if (!ascii_space(b)) return at_;
        ++at_;
        continue;
      }
      std::size_t next = at_;
      // decode_utf8 moves `next` past the decoded character, which is how the cursor steps over a
      // multi-byte space.
      if (!text::is_white_space(text::decode_utf8(s_, next))) return at_;
      at_ = next;
    }
    // `at_` can be past `limit` after an earlier call with a larger limit, so the result is
    // clamped.
    return std::min(at_, limit);
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

bool has_alphanumeric(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      // Setting bit 0x20 lowercases an ASCII letter, and the unsigned subtraction makes any byte
      // below 'a' wrap to a large number, so one comparison covers both letter cases.
      if (static_cast<unsigned>((b | 0x20) - 'a') < 26u || static_cast<unsigned>(b - '0') < 10u) return true;
      ++pos;
      continue;
    }
    if (text::is_alphanumeric(text::decode_utf8(s, pos))) return true;
  }
  return false;
}

// Whitespace-only or empty input gives no chunks under any strategy.
bool blank(std::string_view s) { return text::trim_start(s).empty(); }

}  // namespace

std::optional<ChunkStrategy> parse_chunk_strategy(std::string_view name) {
  const std::string lower = text::to_lower(name);
  if (lower == "fixed") return ChunkStrategy::Fixed;
  if (lower == "recursive") return ChunkStrategy::Recursive;
  if (lower == "sentence") return ChunkStrategy::Sentence;
  if (lower == "paragraph") return ChunkStrategy::Paragraph;
  return std::nullopt;
}

std::vector<Chunk> chunk(std::string_view text, std::size_t size, std::size_t overlap, ChunkStrategy strategy) {
  // The sentence strategy takes no overlap argument.
  if (blank(text)) return {};
  switch (strategy) {
    case ChunkStrategy::Fixed:
      return chunk_fixed(text, size, overlap);
    case ChunkStrategy::Recursive:
      return chunk_recursive(text, size, overlap);
    case ChunkStrategy::Sentence:
      return chunk_sentences(text, size);
    case ChunkStrategy::Paragraph:
      return chunk_paragraphs(text, size, overlap);
  }
  return {};
}

std::vector<Chunk> chunk_fixed(std::string_view t, std::size_t size, std::size_t overlap) {
  std::vector<Chunk> out;
  const std::size_t len = t.size();
  if (size == 0 || len == 0) return out;
  // An overlap at or above the size would stop the window from moving forward, so it is treated as
  // no overlap.
  const std::size_t eff = overlap < size ? overlap : 0;
  NonSpaceCursor cursor(t);
  std::size_t pos = 0;
  std::uint64_t index = 0;
  for (;;) {
    // Written as a comparison against the remaining length so that `pos + size` cannot overflow
    // for a very large size.
    const std::size_t end = size >= len - pos ? len : pos + size;
    std::size_t e = text::floor_char_boundary(t, end);
    // Ensures that a window smaller than one multi-byte character still moves forward.
    if (e <= pos) e = next_boundary(t, pos);  // a window holds at least one character
    // Windows that are only whitespace are skipped without using up an index. start_char and
    // end_char are byte offsets into the input.
    if (cursor.find(pos, e) < e) out.push_back(Chunk{std::string(t.substr(pos, e - pos)), index++, pos, e});
    if (e >= len) break;
    // With size 10 and overlap 3 on 25 ASCII bytes, windows start at 0, 7, 14 and 21, giving
    // [0,10), [7,17), [14,24) and [21,25).
    std::size_t next = e > eff ? text::floor_char_boundary(t, e - eff) : 0;
    if (next <= pos) next = next_boundary(t, pos);
    pos = next;
  }
  return out;
}

std::vector<Chunk> chunk_recursive(std::string_view t, std::size_t size, std::size_t overlap) {
  const std::size_t len = t.size();
  // Short text is returned as one chunk, untrimmed and without checking for whitespace.
  if (len <= size) return {Chunk{std::string(t), 0, 0, len}};
  static constexpr std::array<std::string_view, 5> kSeparators = {"\n\n", "\n", ". ", ", ", " "};
  std::string_view sep;
  for (std::string_view s : kSeparators) {
    if (t.find(s) != std::string_view::npos) {
      sep = s;
      break;
    }
  }
  // With no separator at all, the text is cut into fixed byte windows.
  if (sep.empty()) return chunk_fixed(t, size, overlap);
  const std::size_t eff = overlap < size ? overlap : 0;

  // The accumulated text is always the contiguous range [cur_start, consumed) of the
  // input: pieces are appended in order and an overlap tail is the end of the
  // previous range. So nothing is copied until a chunk is emitted.
  std::vector<Chunk> out;
  NonSpaceCursor cursor(t);
  std::size_t cur_start = 0;
  std::size_t consumed = 0;
  std::size_t last_nonspace_end = 0;  // end of the last non-whitespace character before `consumed`
  std::uint64_t index = 0;

  auto emit = [&] {
    // Skips ranges that contain no non-whitespace character.
    if (last_nonspace_end <= cur_start) return;  // blank
    // The chunk text is trimmed at both ends, but the recorded range is the untrimmed [cur_start,
    // consumed).
    const std::size_t first = cursor.find(cur_start, last_nonspace_end);
    out.push_back(Chunk{std::string(t.substr(first, last_nonspace_end - first)), index++, cur_start, consumed});
  };

  std::size_t ps = 0;
  for (;;) {
    const std::size_t found = t.find(sep, ps);
    const std::size_t pe = found == std::string_view::npos ? len : found + sep.size();
    const std::size_t plen = pe - ps;
    const std::size_t clen = consumed - cur_start;
    // A piece longer than the size is never split. It is added after the flush and emitted whole.
    // For example, "aaaa bbbb cccc" with size 10 and separator " " gives "aaaa bbbb" over [0,10)
    // and "cccc" over [10,14).
    if (clen + plen > size) {
      emit();
      if (eff > 0 && clen > 0) {
        // The next chunk starts up to `eff` bytes before the end of the last one, rounded up to a
        // character boundary.
        cur_start = ceil_boundary(t, consumed - std::min(eff, clen));
      } else {
        cur_start = consumed;
      }
    }
    // Only the non-whitespace end of the piece moves the trim point, so a trailing blank piece
    // does not extend the chunk text.
    const std::size_t kept = text::trim_end(t.substr(ps, plen)).size();
    if (kept > 0) last_nonspace_end = ps + kept;
    consumed = pe;
    if (found == std::string_view::npos) break;
    ps = pe;
  }
  emit();
  return out;
}

std::vector<Chunk> chunk_sentences(std::string_view t, std::size_t size) {
  std::vector<Chunk> out;
  const std::vector<std::size_t> bounds = text::sentence_boundaries(t);
  std::string current;
  std::uint64_t current_start = 0, pos = 0, index = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view segment = t.substr(bounds[i], bounds[i + 1] - bounds[i]);
    // Segments with no letter or digit, such as stray punctuation, are dropped.
    if (!has_alphanumeric(segment)) continue;
    const std::string_view s = text::trim(segment);
    if (s.empty()) continue;
    if (!current.empty()) {
      // Sentences are joined by one space. The positions count each kept sentence plus one
      // separator, not byte offsets into the input.
      if (current.size() + 1 + s.size() <= size) {
        current += ' ';
        current += s;
      } else {
        out.push_back(Chunk{std::move(current), index++, current_start, pos});
        current.assign(s);
        current_start = pos;
      }
    } else {
      current.assign(s);
    }
    // The trailing +1 is also included in the final chunk's end.
    pos += s.size() + 1;
  }
  if (!current.empty()) out.push_back(Chunk{std::move(current), index++, current_start, pos});
  return out;
}

std::vector<Chunk> chunk_paragraphs(std::string_view t, std::size_t size, std::size_t overlap) {
  std::vector<Chunk> out;
  std::string current;
  std::uint64_t current_start = 0, pos = 0, index = 0;
  std::size_t ps = 0;
  for (;;) {
    const std::size_t found = t.find("\n\n", ps);
    const std::size_t pe = found == std::string_view::npos ? t.size() : found;
    const std::string_view p = text::trim(t.substr(ps, pe - ps));
    // An empty paragraph still advances the position by its separator.
    if (p.empty()) {
      pos += 2;
    } else {
      const std::uint64_t here = pos;
      // Positions count each trimmed paragraph plus a two-byte separator, matching the "\n\n"
      // joins in `current`.
      pos = here + p.size() + 2;
      bool place = true;
      if (!current.empty()) {
        if (current.size() + 2 + p.size() <= size) {
          current += "\n\n";
          current += p;
          place = false;
        } else {
          out.push_back(Chunk{std::move(current), index++, current_start, here});
          current.clear();
        }
      } else if (p.size() <= size) {
        // current_start stays where the last flush or oversized split left it.
        current.assign(p);  // current_start stays where it was
        place = false;
      }
      if (place) {
        if (p.size() > size) {
          // An oversized paragraph is split recursively, and its offsets are shifted by the
          // paragraph's start. Its chunks are never merged with neighbours.
          for (Chunk& c : chunk_recursive(p, size, overlap)) {
            out.push_back(Chunk{std::move(c.text), index++, c.start_char + here, c.end_char + here});
          }
          current.clear();
          // The next paragraph's chunk starts after this one.
          current_start = pos;
        } else {
          current.assign(p);
          current_start = here;
        }
      }
    }
    if (found == std::string_view::npos) break;
    ps = found + 2;
  }
  if (!current.empty()) out.push_back(Chunk{std::move(current), index++, current_start, pos});
  return out;
}

}  // namespace corvane::rag
