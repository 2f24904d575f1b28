/*
 * Keeps an in-memory knowledge store and ranks its documents by word matches against a query. A
 * shared `Table` holds three parallel pieces: `docs`, a `prepared` lower-cased copy of each
 * document's content with its word count, and `positions` mapping id to index. Each write updates
 * all three together. The public methods hand a copy of the table pointer to static coroutines.
 * Those take the table's async lock, shared for reads and exclusive for writes, before touching
 * it. Search builds a `WordMatcher` from the query, scores every prepared text, sorts, and only
 * then copies the kept documents and adds highlights.
 */
#include "corvane/knowledge/local.hpp"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <set>
#include <utility>

#include "corvane/runtime/clock.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::knowledge {

namespace {

// ASCII whitespace: space plus tab, LF, VT, FF and CR (0x09..0x0D).
inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Lower-cases `s` into `out`, reusing its storage; pure ASCII never leaves this loop.
// True when `s` was pure ASCII.
bool lower_into(std::string_view s, std::string& out) {
  out.resize(s.size());
  unsigned char high = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // ORing every byte makes bit 7 set if any byte is non-ASCII, so one test after the loop picks
    // the path.
    high |= c;
    // Branch-free ASCII lower-casing: `c - 'A'` as unsigned is below 26 only for 'A'..'Z'; e.g.
    // 'C' gives 2, so it becomes 'c', while '[' gives 26 and is unchanged.
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 32 : 0));
  }
  if (high & 0x80) {
    // Non-ASCII text is redone with full Unicode lower-casing, whose result may differ in length
    // from `s`.
    out = text::to_lower(s);
    return false;
  }
  return true;
}

// As lower_into, also counting the whitespace-separated words of pure ASCII text
// (`words` is left for the caller to count otherwise).
bool lower_counting_words(std::string_view s, std::string& out, std::size_t& words) {
  out.resize(s.size());
  unsigned char high = 0;
  std::size_t n = 0;
  bool prev_space = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    high |= c;
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 32 : 0));
    const bool space = ascii_space(c);
    // A word starts at each non-space byte that follows a space or the text start; e.g. "  ab cd "
    // gives 2.
    n += static_cast<std::size_t>(prev_space && !space);
    prev_space = space;
  }
  if (high & 0x80) {
    out = text::to_lower(s);
    return false;
  }
  words = n;
  return true;
}

// [start, end) of every whitespace-separated word of s.
void delimit_words(std::string_view s, std::vector<std::pair<std::size_t, std::size_t>>& words) {
  words.clear();
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(s[pos]);
    // ASCII bytes step one byte here; other bytes are decoded as a UTF-8 code point so that
    // Unicode whitespace also separates words.
    const bool space = b < 0x80 ? (++pos, ascii_space(b)) : text::is_white_space(text::decode_utf8(s, pos));
    if (space) {
      if (start != std::string_view::npos) words.emplace_back(start, at);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word running to the end of the text has no closing space and is closed here.
  if (start != std::string_view::npos) words.emplace_back(start, s.size());
}

// Leftmost occurrence of `needle` (not empty) in `hay` at or after `from`, or npos.
// glibc's memmem runs in linear time with a fast skip loop; the standard library's
// find compares at every position holding the first byte (quadratic on "aaaa...").
std::size_t find_from(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  // memmem is a GNU extension, not standard C; an empty needle must not reach it.
  const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

}  // namespace

// A search without per-call setup, so occurrences are found one after another in
// the same document cheaply, and whose work per call is bounded by the part of the
// text it actually scans. Patterns longer than 64 bytes go to memmem (linear);
// shorter ones cost at most 64 comparisons per candidate position.
Finder::Finder(std::string pattern) : pat_(std::move(pattern)) {}

std::size_t Finder::find(std::string_view hay, std::size_t from) const {
  const std::size_t m = pat_.size();
  const std::size_t n = hay.size();
  // An empty pattern matches at `from` itself when `from <= n`; otherwise too little text remains,
  // e.g. a 2-byte pattern with `n = 5` and `from = 4` leaves 1 byte and gives npos.
  if (from > n || n - from < m || m == 0) return m == 0 && from <= n ? from : std::string_view::npos;
  if (m > 64) return find_from(hay, pat_, from);
  const char* h = hay.data();
  const char* p = pat_.data();
  // Bytes 1 .. m-2 of a candidate whose first and last bytes already match.
  auto middle_matches = [&](std::size_t i) {
    for (std::size_t k = 1; k + 1 < m; ++k)
      if (h[i + k] != p[k]) return false;
    return true;
  };
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen candidate positions at a time: those whose first and last bytes both
  // match are checked in full (at most 64 comparisons each).
  const __m128i first = _mm_set1_epi8(p[0]);
  const __m128i last = _mm_set1_epi8(p[m - 1]);
  // The bound keeps the second 16-byte load, which starts at `i + m - 1`, inside the text.
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    // Bit j is set when position i+j has both the pattern's first and last byte; for a 1-byte
    // pattern both tests check the same byte.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask) {
      // Candidates are tried lowest bit first, so the leftmost match in the block is returned.
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (middle_matches(at)) return at;
      mask &= mask - 1;
    }
  }
#endif
  // Checks the positions the vector loop could not reach, or all positions when SSE2 is absent.
  for (; i + m <= n; ++i) {
    if (h[i] == p[0] && h[i + m - 1] == p[m - 1] && middle_matches(i)) return i;
  }
  return std::string_view::npos;
}

namespace {

// Every filter key must be present in the metadata with an equal value (see json_equal); empty
// filters accept any document.
bool matches_filters(const Document& d, const json::Map& filters) {
  for (const auto& [key, value] : filters) {
    auto it = d.metadata.find(key);
    if (it == d.metadata.end() || !json_equal(it->second, value)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- scoring

WordMatcher::WordMatcher(std::string_view query) {
  // Query words are lower-cased like the texts. `query_words_` keeps repeats for highlights, while
  // `terms_` is deduplicated; e.g. "Cat cat dog" gives words [cat, cat, dog] and terms [cat, dog],
  // each term with its own Finder.
  const std::string lower = text::to_lower(query);
  for (std::string_view w : text::split_whitespace(lower)) {
    query_words_.emplace_back(w);
    if (std::find(terms_.begin(), terms_.end(), w) == terms_.end()) terms_.emplace_back(w);
  }
  finders_.reserve(terms_.size());
  for (const auto& t : terms_) finders_.emplace_back(t);
}

PreparedText PreparedText::of(std::string_view content) {
  PreparedText p;
  // For non-ASCII content the word count is not set here, so it is recounted below on the lowered
  // text.
  p.ascii = lower_counting_words(content, p.lower, p.words);
  if (!p.ascii) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    delimit_words(p.lower, spans);
    p.words = spans.size();
  }
  return p;
}

float WordMatcher::score(std::string_view content) {
  // Reuses the matcher's own buffer, so this overload changes the matcher and must not run on one
  // matcher from two callers at once.
  lower_.ascii = lower_counting_words(content, lower_.lower, lower_.words);
  return score(lower_);
}

// Score is 0.7 × (terms occurring as a whole word / terms) + 0.3 × (words containing a term /
// words). E.g. terms [cat, dog] in "cats and a dog": "cats" and "dog" count, "dog" is exact,
// giving 0.7×0.5 + 0.3×2/4 = 0.5.
float WordMatcher::score(const PreparedText& prepared) {
  if (terms_.empty()) return 0.0f;
  // Terms are never empty (split pieces), as find_from requires.
  std::size_t nwords = prepared.words;
  const bool ascii = prepared.ascii;
  const std::string_view text = prepared.lower;
  std::size_t partial = 0, exact = 0;
  if (ascii) {
    // Each occurrence lies inside one word (terms hold no whitespace): find the
    // word's ends around it, count the word once and search on after it. Every byte
    // is looked at a bounded number of times per term.
    const std::size_t n = text.size();
    for (const Finder& f : finders_) {
      const std::string& t = f.pattern();
      bool equal = false;
      // The backward scan stops at `floor`, so bytes of a word already counted are not walked
      // again.
      std::size_t floor = 0;  // end of the word counted last
      std::size_t p = f.find(text, 0);
      while (p != std::string_view::npos) {
        std::size_t ws = p;
        while (ws > floor && !ascii_space(static_cast<unsigned char>(text[ws - 1]))) --ws;
        std::size_t we = p + t.size();
        while (we < n && !ascii_space(static_cast<unsigned char>(text[we]))) ++we;
        ++partial;
        // The occurrence is exact only when it spans the whole word: "cat" in "cat" qualifies, in
        // "cats" it does not.
        if (ws == p && we == p + t.size()) equal = true;
        floor = we;
        // Searching resumes after the word, so "catcat" counts once for "cat".
        p = f.find(text, we);
      }
      exact += equal ? 1 : 0;
    }
  } else {
    // Delimiting the words of a non-ASCII text costs a decode: skip it when no term
    // occurs at all.
    bool any = false;
    // One quick scan per term; the costly word split below runs only if some term occurs.
    for (const Finder& f : finders_) any = any || f.find(text, 0) != std::string_view::npos;
    if (!any) return 0.0f;
    delimit_words(text, words_);
    for (const Finder& f : finders_) {
      const std::string& t = f.pattern();
      bool equal = false;
      std::size_t w = 0;
      std::size_t p = f.find(text, 0);
      while (p != std::string_view::npos) {
        while (w < nwords && words_[w].second <= p) ++w;
        // No word remains after the occurrence, so nothing further can count for this term.
        if (w == nwords) break;
        const auto [ws, we] = words_[w];
        if (ws <= p) {
          ++partial;
          if (ws == p && we == p + t.size()) equal = true;
          ++w;
          p = f.find(text, we);
        } else {
          // The occurrence starts before word `w`, in separator bytes; the search retries one byte
          // later.
          p = f.find(text, p + 1);
        }
      }
      exact += equal ? 1 : 0;
    }
  }
  if (partial == 0) return 0.0f;
  const float e = static_cast<float>(exact) / static_cast<float>(terms_.size());
  // The max guards against a zero word count.
  const float h = static_cast<float>(partial) / static_cast<float>(std::max<std::size_t>(nwords, 1));
  return e * 0.7f + h * 0.3f;
}

std::vector<std::string> WordMatcher::highlights(std::string_view content) const {
  std::vector<std::pair<std::size_t, std::string_view>> scored;
  std::string lower;
  std::size_t start = 0;
  for (;;) {
    // Pieces end at '.', '!' or '?', and the separator itself is dropped; text after the last
    // separator forms a final piece.
    const std::size_t end = content.find_first_of(".!?", start);
    const std::string_view piece = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    lower_into(piece, lower);
    std::size_t n = 0;
    // Counts query words with repeats, so a word given twice in the query weighs twice; matches
    // are substrings, not whole words.
    for (const auto& q : query_words_) n += find_from(lower, q, 0) != std::string_view::npos ? 1 : 0;
    if (n > 0) scored.emplace_back(n, piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The stable sort keeps document order among equally scored pieces; the top three are returned
  // trimmed.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < 3; ++i) out.emplace_back(text::trim(scored[i].second));
  return out;
}

// ---------------------------------------------------------------- table

void LocalKnowledgeBackend::Table::put(Document d) {
  // An id already present is replaced in place and keeps its index.
  auto it = positions.find(d.id);
  if (it != positions.end()) {
    replace(it->second, std::move(d));
    return;
  }
  // The index is recorded before the push, when `docs.size()` still equals the new document's
  // index.
  positions.emplace(d.id, docs.size());
  prepared.push_back(PreparedText::of(d.content));
  docs.push_back(std::move(d));
}

void LocalKnowledgeBackend::Table::replace(std::size_t pos, Document d) {
  prepared[pos] = PreparedText::of(d.content);
  docs[pos] = std::move(d);
}

// Removes by moving the last document into the hole, so removal costs no shifting but changes
// table order.
bool LocalKnowledgeBackend::Table::erase(const std::string& id) {
  auto it = positions.find(id);
  if (it == positions.end()) return false;
  const std::size_t p = it->second;
  positions.erase(it);
  if (p + 1 != docs.size()) {
    docs[p] = std::move(docs.back());
    prepared[p] = std::move(prepared.back());
    // The moved document's index has changed, so its `positions` entry must be updated.
    positions[docs[p].id] = p;
  }
  docs.pop_back();
  prepared.pop_back();
  return true;
}

// Copies of the backend share this one table, so a write through one is seen by all.
LocalKnowledgeBackend::LocalKnowledgeBackend() : table_(std::make_shared<Table>()) {}

LocalKnowledgeBackend LocalKnowledgeBackend::with_documents(std::vector<Document> documents) {
  LocalKnowledgeBackend b;
  for (auto& d : documents) b.table_->put(std::move(d));
  return b;
}

// ---------------------------------------------------------------- operations

asio::awaitable<KnowledgeResult<std::vector<std::string>>> LocalKnowledgeBackend::upload(std::vector<Document> d) const {
  // The static coroutines take the table pointer by value, so the table stays alive for the whole
  // operation even if this backend is destroyed first.
  return do_upload(table_, std::move(d));
}
asio::awaitable<KnowledgeResult<std::optional<Document>>> LocalKnowledgeBackend::get(std::string id) const {
  return do_get(table_, std::move(id));
}
asio::awaitable<KnowledgeResult<bool>> LocalKnowledgeBackend::update(Document d) const {
  return do_update(table_, std::move(d));
}
asio::awaitable<KnowledgeResult<bool>> LocalKnowledgeBackend::remove(std::string id) const {
  return do_remove(table_, std::move(id));
}
asio::awaitable<KnowledgeResult<std::vector<SearchResult>>> LocalKnowledgeBackend::search(std::string q,
                                                                                          SearchOptions o) const {
  return do_search(table_, std::move(q), std::move(o));
}
asio::awaitable<KnowledgeResult<std::vector<Document>>> LocalKnowledgeBackend::list(ListOptions o) const {
  return do_list(table_, std::move(o));
}
asio::awaitable<KnowledgeResult<std::size_t>> LocalKnowledgeBackend::clear(std::optional<std::string> ns) const {
  return do_clear(table_, std::move(ns));
}
asio::awaitable<KnowledgeResult<KnowledgeStats>> LocalKnowledgeBackend::stats() const { return do_stats(table_); }

asio::awaitable<KnowledgeResult<std::vector<std::string>>> LocalKnowledgeBackend::do_upload(TablePtr t,
                                                                                           std::vector<Document> docs) {
  auto guard = co_await t->lock.exclusive();
  const std::uint64_t now = runtime::unix_secs();
  std::vector<std::string> ids;
  ids.reserve(docs.size());
  for (auto& d : docs) {
    // A caller-set creation time is kept; `updated_at` is always reset to now.
    if (!d.created_at) d.created_at = now;
    d.updated_at = now;
    ids.push_back(d.id);
    // Ids repeated within one batch are all reported, and the later document replaces the earlier.
    t->put(std::move(d));
  }
  co_return ids;
}

asio::awaitable<KnowledgeResult<std::optional<Document>>> LocalKnowledgeBackend::do_get(TablePtr t, std::string id) {
  auto guard = co_await t->lock.shared();
  auto it = t->positions.find(id);
  if (it == t->positions.end()) co_return std::optional<Document>();
  // The document is copied so the result stays valid after the shared lock is released.
  co_return std::optional<Document>(t->docs[it->second]);
}

asio::awaitable<KnowledgeResult<bool>> LocalKnowledgeBackend::do_update(TablePtr t, Document d) {
  auto guard = co_await t->lock.exclusive();
  auto it = t->positions.find(d.id);
  // An unknown id is not inserted; the caller gets false.
  if (it == t->positions.end()) co_return false;
  d.updated_at = runtime::unix_secs();
  // The stored document is replaced whole, so `created_at` is whatever `d` carries.
  t->replace(it->second, std::move(d));
  co_return true;
}

asio::awaitable<KnowledgeResult<bool>> LocalKnowledgeBackend::do_remove(TablePtr t, std::string id) {
  auto guard = co_await t->lock.exclusive();
  co_return t->erase(id);
}

asio::awaitable<KnowledgeResult<std::vector<SearchResult>>> LocalKnowledgeBackend::do_search(TablePtr t,
                                                                                             std::string query,
                                                                                             SearchOptions o) {
  auto guard = co_await t->lock.shared();
  WordMatcher matcher(query);
  // Rank positions first; only the documents that make the cut are copied (and
  // get their highlights computed).
  std::vector<std::pair<float, std::size_t>> kept;
  for (std::size_t i = 0; i < t->docs.size(); ++i) {
    const Document& d = t->docs[i];
    // With a namespace option set, documents without a namespace are excluded.
    if (o.namespace_ && (!d.namespace_ || *d.namespace_ != *o.namespace_)) continue;
    if (!o.filters.empty() && !matches_filters(d, o.filters)) continue;
    const float score = matcher.score(t->prepared[i]);
    // With `min_score`, a score equal to it is kept, which admits zero scores when the minimum is
    // 0 or less; without it, only positive scores are kept.
    const bool keep = o.min_score ? score >= *o.min_score : score > 0.0f;
    if (keep) kept.emplace_back(score, i);
  }
  // The stable sort leaves equally scored documents in table order, which earlier removals may
  // have changed.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A limit of 0 returns nothing.
  if (o.limit && kept.size() > *o.limit) kept.resize(*o.limit);
  std::vector<SearchResult> out;
  out.reserve(kept.size());
  for (const auto& [score, i] : kept) {
    SearchResult r{t->docs[i], {}, score};
    if (o.include_highlights) r.highlights = matcher.highlights(r.document.content);
    out.push_back(std::move(r));
  }
  co_return out;
}

asio::awaitable<KnowledgeResult<std::vector<Document>>> LocalKnowledgeBackend::do_list(TablePtr t, ListOptions o) {
  auto guard = co_await t->lock.shared();
  std::vector<const Document*> sel;
  for (const Document& d : t->docs) {
    if (o.namespace_ && (!d.namespace_ || *d.namespace_ != *o.namespace_)) continue;
    sel.push_back(&d);
  }
  // Sorting by id gives pages a fixed order, since table order shifts on removal.
  std::sort(sel.begin(), sel.end(), [](const Document* a, const Document* b) { return a->id < b->id; });
  // An offset beyond the selection is clamped, giving an empty page instead of an error.
  const std::size_t skip = std::min(o.offset.value_or(0), sel.size());
  std::size_t n = sel.size() - skip;
  if (o.limit) n = std::min(n, *o.limit);
  std::vector<Document> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(*sel[skip + i]);
  co_return out;
}

asio::awaitable<KnowledgeResult<std::size_t>> LocalKnowledgeBackend::do_clear(TablePtr t, std::optional<std::string> ns) {
  auto guard = co_await t->lock.exclusive();
  const std::size_t before = t->docs.size();
  if (!ns) {
    t->docs.clear();
    t->prepared.clear();
    t->positions.clear();
    co_return before;
  }
  std::vector<Document> kept;
  std::vector<PreparedText> kept_prepared;
  for (std::size_t i = 0; i < t->docs.size(); ++i) {
    Document& d = t->docs[i];
    // Only documents in the given namespace are dropped; documents with no namespace survive.
    if (d.namespace_ && *d.namespace_ == *ns) continue;
    kept.push_back(std::move(d));
    kept_prepared.push_back(std::move(t->prepared[i]));
  }
  t->docs = std::move(kept);
  t->prepared = std::move(kept_prepared);
  t->positions.clear();
  // Indexes change when documents are dropped, so `positions` is rebuilt from scratch.
  for (std::size_t i = 0; i < t->docs.size(); ++i) t->positions.emplace(t->docs[i].id, i);
  // Returns the number removed, e.g. 5 before and 3 after gives 2.
  co_return before - t->docs.size();
}

asio::awaitable<KnowledgeResult<KnowledgeStats>> LocalKnowledgeBackend::do_stats(TablePtr t) {
  auto guard = co_await t->lock.shared();
  // The set both deduplicates and sorts names; its views point into `docs` and stay valid only
  // while the lock is held, so they are copied out below.
  std::set<std::string_view> names;
  for (const Document& d : t->docs) {
    if (d.namespace_) names.insert(*d.namespace_);
  }
  KnowledgeStats s;
  s.document_count = t->docs.size();
  s.namespace_count = names.size();
  for (auto n : names) s.namespaces.emplace_back(n);
  co_return s;
}

}  // namespace corvane::knowledge
