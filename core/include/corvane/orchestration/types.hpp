// Sessions: the state of one conversation under a caller-chosen id.
//
// Times are whole seconds since the Unix epoch. A session expires when it has an
// expiry time and the clock has reached it; the expiry is fixed at creation and is
// not pushed back by activity.
//
// Thread-safety: plain values; the store copies them in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::orchestration {

struct SessionMessage {
  std::string role;
  std::string content;
  std::optional<std::string> agent;
  json::Map metadata;
  std::uint64_t timestamp = 0;

  static SessionMessage make(std::string role, std::string content);
};

struct Session {
  std::string id;
  std::vector<SessionMessage> history;
  std::optional<std::string> current_agent;
  json::Map metadata;
  json::Map context;
  std::uint64_t created_at = 0;
  std::uint64_t last_active = 0;
  std::optional<std::int64_t> expires_at;

  // A session created now, never expiring.
  static Session make(std::string id);

  // Appends the message and marks the session active now.
  void add_message(SessionMessage m);
  bool is_expired() const;
  // The expiry test against a given clock reading (seconds since the epoch).
  bool is_expired_at(std::int64_t now) const { return expires_at && now >= *expires_at; }
};

}  // namespace corvane::orchestration
