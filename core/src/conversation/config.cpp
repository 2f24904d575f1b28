/*
 * Maps each summarization strategy to its display name, falling back to "Summarize" for a value
 * outside the enumerators.
 */
#include "corvane/conversation/config.hpp"

namespace corvane::conversation {

const char* strategy_name(SummarizationStrategy s) {
  switch (s) {
    case SummarizationStrategy::KeepRecent: return "KeepRecent";
    case SummarizationStrategy::Summarize: return "Summarize";
    case SummarizationStrategy::ChunkedSummary: return "ChunkedSummary";
    case SummarizationStrategy::PreserveSystem: return "PreserveSystem";
  }
  return "Summarize";
}

}  // namespace corvane::conversation
