// A chat history in insertion order, with the system message kept apart, and a
// tokenizer-free estimate of its size.
//
// Estimate of one message: (bytes of role + bytes of content) / 4, rounded down, + 1.
//
// Thread-safety: a plain value; changes need external synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "corvane/types/chat.hpp"

namespace corvane::conversation {

struct TrackedMessage {
  types::Message message;
  std::uint64_t timestamp_ms = 0;
  std::size_t token_estimate = 0;
  std::size_t id = 0;
};

std::size_t estimate_tokens(const types::Message& m);

class ManagedConversation {
 public:
  void add_message(types::Message m);
  // Replaces the system message; it takes the next id.
  void set_system(std::string content);
  // Drops the `n` oldest tracked messages (all of them when n is at least their number).
  void remove_first(std::size_t n);
  void clear(bool keep_system);

  std::size_t estimated_tokens() const;
  // The system message first when present, then the tracked messages.
  std::vector<types::Message> messages() const;

  const std::vector<TrackedMessage>& tracked() const { return messages_; }
  const std::optional<TrackedMessage>& system() const { return system_; }
  std::size_t len() const { return messages_.size(); }
  bool is_empty() const { return messages_.empty(); }

 private:
  TrackedMessage track(types::Message m);

  std::vector<TrackedMessage> messages_;
  std::optional<TrackedMessage> system_;
  std::size_t next_id_ = 0;
};

}  // namespace corvane::conversation
