// Settings of a compacting conversation: the token budget and how compaction treats
// the messages it drops.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::conversation {

enum class SummarizationStrategy : std::uint8_t { KeepRecent, Summarize, ChunkedSummary, PreserveSystem };
const char* strategy_name(SummarizationStrategy s);

struct ConversationConfig {
  std::size_t max_tokens = 8000;
  // Carried and shown, but compaction keeps `preserve_recent` messages rather than
  // aiming at a token target.
  std::size_t target_tokens = 4000;
  std::size_t preserve_recent = 4;
  SummarizationStrategy strategy = SummarizationStrategy::Summarize;
};

}  // namespace corvane::conversation
