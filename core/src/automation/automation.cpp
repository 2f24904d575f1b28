/*
 * Gives the automation value types their debugging text forms, a chainable builder that copies
 * itself at each step and sets a name and schedule, and lookup of task inputs and state by key.
 */
#include "corvane/automation/automation.hpp"

#include "corvane/scheduler/schedule.hpp"
#include "corvane/text/utf8.hpp"

namespace corvane::automation {

namespace {
// Wraps the text in single quotes for repr output. Quotes inside it are left as they are.
std::string sq(std::string_view s) {
  std::string out = "'";
  out += s;
  out += '\'';
  return out;
}

// Returns a pointer into the map, or null when the key is missing. The pointer stays valid only
// while the map is unchanged.
const json::Value* find(const json::Map& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

std::string ScheduleConfig::repr() const {
  switch (kind) {
    case Kind::Cron: return "ScheduleConfig::Cron(" + sq(expression) + ")";
    case Kind::Interval: return "ScheduleConfig::Interval(" + std::to_string(seconds) + "s)";
    // Once has no parameters, so it falls through to the shared text below, which also covers any
    // value outside the listed kinds.
    case Kind::Once: break;
  }
  return "ScheduleConfig::Once";
}

AutomationConfig AutomationConfig::make(std::string id, std::string name) {
  AutomationConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}

std::string AutomationConfig::repr() const {
  return "AutomationConfig(id=" + sq(id) + ", name=" + sq(name) + ", enabled=" + (enabled ? "true" : "false") +
         ")";
}

AutomationBuilder AutomationBuilder::make(std::string id) {
  // Every builder starts with this default name. Set a different name on the returned config when
  // needed.
  return AutomationBuilder{AutomationConfig::make(std::move(id), "Unnamed Automation")};
}

AutomationBuilder AutomationBuilder::schedule(ScheduleConfig s) const {
  // Each builder call returns a modified copy, so a partly built builder can be reused as a
  // template.
  AutomationBuilder out = *this;
  out.config.schedule = std::move(s);
  return out;
}
AutomationBuilder AutomationBuilder::every_seconds(std::uint64_t s) const {
  return schedule(ScheduleConfig::interval(s));
}
AutomationBuilder AutomationBuilder::every_minutes(std::uint64_t m) const {
  // Saturating multiplication clamps at the largest 64-bit value instead of wrapping, so a huge
  // minute count becomes the longest interval rather than a short one.
  return schedule(ScheduleConfig::interval(scheduler::saturating_mul(m, 60)));
}
AutomationBuilder AutomationBuilder::every_hours(std::uint64_t h) const {
  return schedule(ScheduleConfig::interval(scheduler::saturating_mul(h, 3600)));
}

const json::Value* TaskContext::get_input(std::string_view key) const { return find(inputs, key); }
const json::Value* TaskContext::get_state(std::string_view key) const { return find(state, key); }

std::string TaskContext::repr() const {
  return "TaskContext(inputs=" + std::to_string(inputs.size()) + ", state=" + std::to_string(state.size()) + ")";
}

TaskOutput TaskOutput::with_data(json::Value v) const {
  TaskOutput out = *this;
  out.data = std::move(v);
  return out;
}

std::string TaskOutput::repr() const {
  // The message is shortened before quoting, so long messages do not flood the repr.
  return std::string("TaskOutput(success=") + (success ? "true" : "false") +
         ", message=" + sq(text::truncate_str(message)) + ")";
}

std::string_view task_status_name(TaskStatus s) {
  switch (s) {
    case TaskStatus::Pending: return "Pending";
    case TaskStatus::Running: return "Running";
    case TaskStatus::Completed: return "Completed";
    case TaskStatus::Failed: return "Failed";
    case TaskStatus::Cancelled: return "Cancelled";
  }
  // Reached only for a value outside the listed enumerators.
  return "Pending";
}

std::string ExecutionRecord::repr() const {
  return "ExecutionRecord(id=" + sq(execution_id) + ", task=" + sq(task_id) +
         ", status=" + std::string(task_status_name(status)) + ")";
}

}  // namespace corvane::automation
