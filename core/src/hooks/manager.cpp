#include "corvane/hooks/manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace corvane::hooks {

namespace {

// How many runs (of any manager) the calling thread is inside. A change made from
// inside a run must not wait for runs to end: one of them is its own caller.
thread_local std::size_t t_running = 0;

// Bumped in every forked child, so a manager can tell counts made by the parent.
std::atomic<std::uint64_t> g_fork_generation{0};
void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t fork_generation() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, &on_fork_child);
    return true;
  }();
  (void)registered;
  return g_fork_generation.load(std::memory_order_relaxed);
}

struct RunScope {
  RunScope() { ++t_running; }
  ~RunScope() { --t_running; }
};

}  // namespace

HookManager::HookManager()
    : generation_(fork_generation()), list_(std::make_shared<const List>()) {}

void HookManager::adopt_after_fork() const {
  // Runs counted before a fork belong to threads the child does not have.
  const std::uint64_t now = fork_generation();
  if (generation_ == now) return;
  active_ = 0;
  generation_ = now;
}

bool HookManager::inside_run() noexcept { return t_running != 0; }

template <class F>
void HookManager::mutate(F&& change) {
  std::unique_lock lock(m_);
  adopt_after_fork();
  // Runs never wait for a pending change (a run may be entered by a thread that
  // holds the interpreter lock a waiting run's hook needs), so only changes wait.
  if (!inside_run()) cv_.wait(lock, [&] { return active_ == 0; });
  auto next = std::make_shared<List>(*list_);
  change(*next);
  // The old list may hold the last reference to a hook; it dies after the unlock,
  // since dropping a hook can run arbitrary code (a Python finaliser) that may come
  // back to this manager.
  std::shared_ptr<const List> old = std::exchange(list_, std::move(next));
  lock.unlock();
  cv_.notify_all();
}

void HookManager::register_hook(std::unique_ptr<Hook> hook) {
  if (!hook) return;
  std::shared_ptr<Hook> h(std::move(hook));
  mutate([&](List& l) {
    l.push_back(std::move(h));
    std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  });
}

bool HookManager::unregister(std::string_view name) {
  bool removed = false;
  mutate([&](List& l) {
    auto end = std::remove_if(l.begin(), l.end(), [&](const auto& h) { return h->name() == name; });
    removed = end != l.end();
    l.erase(end, l.end());
  });
  return removed;
}

void HookManager::clear() {
  mutate([](List& l) { l.clear(); });
}

std::vector<std::string> HookManager::hook_names() const {
  std::shared_ptr<const List> snap;
  {
    std::lock_guard lock(m_);
    snap = list_;
  }
  std::vector<std::string> out;
  out.reserve(snap->size());
  for (const auto& h : *snap) out.push_back(h->name());
  return out;
}

std::shared_ptr<const HookManager::List> HookManager::snapshot() const {
  std::lock_guard lock(m_);
  return list_;
}

std::size_t HookManager::size() const {
  std::lock_guard lock(m_);
  return list_->size();
}

HookResult HookManager::run(const HookContext& context) const {
  std::shared_ptr<const List> snap;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_);
    adopt_after_fork();
    ++active_;
    generation = generation_;
    snap = list_;
  }
  struct Done {
    const HookManager* self;
    std::uint64_t generation;
    ~Done() {
      std::unique_lock lock(self->m_);
      // A run that began in the parent and ends in a forked child was not counted
      // in the child.
      if (self->generation_ != generation) return;
      if (--self->active_ == 0) {
        lock.unlock();
        self->cv_.notify_all();
      }
    }
  } done{this, generation};
  RunScope scope;
  if (snap->empty()) return HookResult::continue_();
  for (const auto& h : *snap) {
    HookResult r = h->on_event(context);
    switch (r.kind()) {
      case HookResult::Kind::Continue:
      case HookResult::Kind::ContinueWith: continue;
      default: return r;
    }
  }
  return HookResult::continue_();
}

namespace {
HookContext with(HookEvent e, json::Value data) {
  HookContext c;
  c.event = e;
  c.data = std::move(data);
  return c;
}
}  // namespace

HookContext agent_start(std::string_view agent_id) {
  return with(HookEvent::BeforeAgentStart, json::Value{{"agent_id", std::string(agent_id)}});
}

HookContext agent_end(std::string_view agent_id, std::string_view final_answer, std::uint64_t total_steps) {
  return with(HookEvent::AfterAgentEnd, json::Value{{"agent_id", std::string(agent_id)},
                                                    {"final_answer", std::string(final_answer)},
                                                    {"total_steps", total_steps}});
}

HookContext before_step(std::uint64_t step_index) {
  return with(HookEvent::BeforeAgentStep, json::Value{{"step_index", step_index}});
}

HookContext after_step(std::uint64_t step_index, std::string_view step_type) {
  return with(HookEvent::AfterAgentStep,
              json::Value{{"step_index", step_index}, {"step_type", std::string(step_type)}});
}

HookContext llm_request(std::string_view model, std::uint64_t message_count) {
  return with(HookEvent::BeforeLlmRequest,
              json::Value{{"model", std::string(model)}, {"message_count", message_count}});
}

HookContext llm_response(std::string_view content, std::uint64_t tool_call_count, std::uint64_t prompt_tokens,
                         std::uint64_t completion_tokens) {
  return with(HookEvent::AfterLlmResponse, json::Value{{"content", std::string(content)},
                                                       {"tool_call_count", tool_call_count},
                                                       {"prompt_tokens", prompt_tokens},
                                                       {"completion_tokens", completion_tokens}});
}

HookContext tool_call(std::string_view tool, std::string_view arguments) {
  return with(HookEvent::BeforeToolCall,
              json::Value{{"tool", std::string(tool)}, {"arguments", std::string(arguments)}});
}

HookContext tool_result(std::string_view tool, json::Value result) {
  json::Value data = json::Value::object();
  data["tool"] = std::string(tool);
  data["result"] = std::move(result);
  return with(HookEvent::AfterToolCall, std::move(data));
}

}  // namespace corvane::hooks
