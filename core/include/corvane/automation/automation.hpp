// Automation task records: a task's configuration (identity, enablement, retries,
// timeout, tags and a schedule description of its own), a builder for it, the task
// context with input and state values, the task output, the task status and an
// execution record. The library stores and hands these out; it runs no tasks.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::automation {

// The automation's own schedule description: a cron text (stored unvalidated), an
// interval in seconds, or a single run.
struct ScheduleConfig {
  enum class Kind { Cron, Interval, Once };
  Kind kind = Kind::Once;
  std::string expression;     // Cron
  std::uint64_t seconds = 0;  // Interval

  static ScheduleConfig cron(std::string expression) { return {Kind::Cron, std::move(expression), 0}; }
  static ScheduleConfig interval(std::uint64_t seconds) { return {Kind::Interval, {}, seconds}; }
  static ScheduleConfig once() { return {Kind::Once, {}, 0}; }
  // "ScheduleConfig::Cron('...')", "ScheduleConfig::Interval(120s)", "ScheduleConfig::Once"
  std::string repr() const;
};

struct AutomationConfig {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::optional<ScheduleConfig> schedule;
  std::uint64_t timeout_secs = 300;
  std::uint32_t max_retries = 0;
  bool enabled = true;

  static AutomationConfig make(std::string id, std::string name);
  // "AutomationConfig(id='a', name='A', enabled=true)"
  std::string repr() const;
};

// Builds an AutomationConfig named "Unnamed Automation" unless a name is given.
// Interval helpers saturate: a count of minutes or hours whose seconds do not fit
// 64 bits gives the largest interval.
struct AutomationBuilder {
  AutomationConfig config;

  static AutomationBuilder make(std::string id);
  AutomationBuilder every_seconds(std::uint64_t s) const;
  AutomationBuilder every_minutes(std::uint64_t m) const;
  AutomationBuilder every_hours(std::uint64_t h) const;
  AutomationBuilder schedule(ScheduleConfig s) const;
};

struct TaskContext {
  json::Map inputs;
  json::Map state;

  const json::Value* get_input(std::string_view key) const;
  const json::Value* get_state(std::string_view key) const;
  // "TaskContext(inputs=2, state=0)"
  std::string repr() const;
};

struct TaskOutput {
  bool success = false;
  std::string message;
  std::optional<json::Value> data;
  std::optional<std::uint64_t> duration_ms;

  static TaskOutput make_success(std::string message) { return {true, std::move(message), {}, {}}; }
  static TaskOutput make_failure(std::string message) { return {false, std::move(message), {}, {}}; }
  TaskOutput with_data(json::Value v) const;
  // "TaskOutput(success=true, message='...')", the message cut by truncate_str
  std::string repr() const;
};

enum class TaskStatus { Pending, Running, Completed, Failed, Cancelled };
std::string_view task_status_name(TaskStatus s);

struct ExecutionRecord {
  std::string execution_id;
  std::string task_id;
  TaskStatus status = TaskStatus::Pending;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::optional<TaskOutput> output;

  // "ExecutionRecord(id='e', task='t', status=Running)"
  std::string repr() const;
};

}  // namespace corvane::automation
