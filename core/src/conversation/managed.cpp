/*
 * Stores conversation messages with an id, a timestamp and a rough token estimate, keeping the
 * system message apart from the rest. The system message is counted in the total and placed first
 * by messages(). remove_first never drops it, and clear() drops it only when asked.
 */
#include "corvane/conversation/managed.hpp"

#include <algorithm>

#include "corvane/runtime/clock.hpp"

namespace corvane::conversation {

std::size_t estimate_tokens(const types::Message& m) {
  const std::size_t content = m.content ? m.content->size() : 0;
  // Roughly four bytes per token plus one: role "user" with 11 bytes of content gives 15 / 4 + 1 =
  // 4.
  return (m.role.size() + content) / 4 + 1;
}

TrackedMessage ManagedConversation::track(types::Message m) {
  TrackedMessage t;
  t.token_estimate = estimate_tokens(m);
  t.message = std::move(m);
  t.timestamp_ms = runtime::unix_millis();
  // Ids rise with each tracked message, system messages included.
  t.id = next_id_++;
  return t;
}

void ManagedConversation::add_message(types::Message m) { messages_.push_back(track(std::move(m))); }

void ManagedConversation::set_system(std::string content) { system_ = track(types::Message::system(std::move(content))); }

void ManagedConversation::remove_first(std::size_t n) {
  n = std::min(n, messages_.size());
  messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n));
}

void ManagedConversation::clear(bool keep_system) {
  messages_.clear();
  if (!keep_system) system_.reset();
}

std::size_t ManagedConversation::estimated_tokens() const {
  std::size_t total = system_ ? system_->token_estimate : 0;
  for (const auto& t : messages_) total += t.token_estimate;
  return total;
}

std::vector<types::Message> ManagedConversation::messages() const {
  std::vector<types::Message> out;
  out.reserve(messages_.size() + (system_ ? 1 : 0));
  if (system_) out.push_back(system_->message);
  for (const auto& t : messages_) out.push_back(t.message);
  return out;
}

}  // namespace corvane::conversation
