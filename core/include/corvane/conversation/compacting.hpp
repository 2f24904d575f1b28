// A conversation that keeps to a token budget: compaction drops the oldest messages,
// keeps the `preserve_recent` newest, and (unless the strategy is KeepRecent) keeps a
// local extract of what was dropped, offered back as a leading system message. No
// model is called to summarise.
//
// Thread-safety: a plain value; changes need external synchronisation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvane/conversation/config.hpp"
#include "corvane/conversation/managed.hpp"

namespace corvane::conversation {

struct CompactionResult {
  std::optional<std::string> summary;
  std::size_t messages_removed = 0;
  std::size_t tokens_before = 0;
  std::size_t tokens_after = 0;
};

// "[Previous conversation summary]\n" then "- {Role}: {content}\n" per message with
// content, each content cut to its first 200 bytes plus "..." when longer.
std::string summarize(const std::vector<TrackedMessage>& dropped);

class CompactingConversation {
 public:
  explicit CompactingConversation(ConversationConfig config = {}) : config_(config) {}

  ManagedConversation& conversation() { return conv_; }
  const ManagedConversation& conversation() const { return conv_; }
  const ConversationConfig& config() const { return config_; }
  const std::vector<std::string>& summaries() const { return summaries_; }
  std::size_t compactions() const { return compactions_; }

  std::size_t estimated_tokens() const { return conv_.estimated_tokens(); }
  bool needs_compaction() const { return estimated_tokens() > config_.max_tokens; }
  // Nothing when within budget; otherwise the outcome (which may remove nothing).
  std::optional<CompactionResult> compact();
  // A system message carrying the summaries (when there are any), then the history.
  std::vector<types::Message> messages() const;

 private:
  ManagedConversation conv_;
  ConversationConfig config_;
  std::vector<std::string> summaries_;
  std::size_t compactions_ = 0;
};

}  // namespace corvane::conversation
