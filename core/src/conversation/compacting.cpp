/*
 * Keeps a conversation under a token budget by dropping its oldest messages. Unless the strategy
 * is KeepRecent, the dropped messages are replaced with short text summaries. compact() does
 * nothing while the estimate is within budget; otherwise it keeps the newest preserve_recent
 * messages and records the rest. messages() rebuilds the full list, merging all summaries so far
 * into one leading system message placed ahead of the conversation's own system message.
 */
#include "corvane/conversation/compacting.hpp"

#include "corvane/text/utf8.hpp"

namespace corvane::conversation {

namespace {
constexpr std::size_t kExcerptBytes = 200;
}

std::string summarize(const std::vector<TrackedMessage>& dropped) {
  std::string out = "[Previous conversation summary]\n";
  for (const auto& t : dropped) {
    const auto& m = t.message;
    if (!m.content) continue;
    const char* role = m.role == "assistant" ? "Assistant" : m.role == "user" ? "User" : nullptr;
    out += "- ";
    out += role ? std::string_view(role) : std::string_view(m.role);
    out += ": ";
    const std::string& c = *m.content;
    // Long content is cut to at most 200 bytes and marked with "...".
    if (c.size() <= kExcerptBytes) {
      out += c;
    } else {
      // Cut before a character that straddles the limit.
      out.append(c, 0, text::floor_char_boundary(c, kExcerptBytes));
      out += "...";
    }
    out += '\n';
  }
  return out;
}

std::optional<CompactionResult> CompactingConversation::compact() {
  const std::size_t before = conv_.estimated_tokens();
  if (before <= config_.max_tokens) return std::nullopt;
  const std::size_t count = conv_.len();
  CompactionResult r;
  r.tokens_before = before;
  // With 10 messages and preserve_recent 4, the oldest 6 go. If preserve_recent is not below the
  // count, nothing is dropped, yet the call still counts as a compaction and reports zero removed.
  if (config_.preserve_recent < count) {
    const std::size_t drop = count - config_.preserve_recent;
    if (config_.strategy != SummarizationStrategy::KeepRecent) {
      std::vector<TrackedMessage> dropped(conv_.tracked().begin(), conv_.tracked().begin() + static_cast<std::ptrdiff_t>(drop));
      r.summary = summarize(dropped);
      summaries_.push_back(*r.summary);
    }
    conv_.remove_first(drop);
  }
  ++compactions_;
  r.messages_removed = count - conv_.len();
  r.tokens_after = conv_.estimated_tokens();
  return r;
}

std::vector<types::Message> CompactingConversation::messages() const {
  std::vector<types::Message> out;
  if (!summaries_.empty()) {
    std::string content = "Previous conversation context:\n";
    for (std::size_t i = 0; i < summaries_.size(); ++i) {
      if (i) content += "\n\n";
      content += summaries_[i];
    }
    out.push_back(types::Message::system(std::move(content)));
  }
  auto rest = conv_.messages();
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return out;
}

}  // namespace corvane::conversation
