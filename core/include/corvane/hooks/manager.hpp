// An ordered, shared list of hooks and the contexts the agent loop hands them.
//
// How the agent uses it: the Python HookManager holds a
// std::shared_ptr<HookManager> (bindings/src/hooks_shared.hpp, PyHookManager::v);
// keep a copy of that pointer, and at each moment call e.g.
//   hooks::HookResult r = mgr->run(hooks::agent_start(agent_id));
// run() may block (Python hooks take the interpreter lock): call it from a runtime
// thread, or from a Python thread holding the lock (the lock is re-entrant there).
//
// Ordering: ascending priority, stable (equal priorities keep registration order).
// run() returns the first Skip / SkipWith / Abort and stops there; ContinueWith is
// treated as Continue; with every hook continuing (or none) it returns Continue.
//
// Changing the list while hooks run: register/unregister/clear called by a thread
// that is itself running hooks (of any manager, e.g. a hook that registers another
// hook) take effect at once for later runs and never wait; the run in progress
// keeps the list it started with. Called from anywhere else they wait until the
// runs in progress have finished, so once unregister() returns, no run still calls
// the removed hook. (A change made from inside a run does not wait, so runs already
// in progress on other threads may still call a hook it removed.) Runs never wait
// for a pending change: a steady overlap of runs delays changes until a gap.
// Bindings release the interpreter lock around these calls, since the runs they
// wait for may need it.
//
// Thread-safety: every method may be called from any thread at once. A forked
// child forgets runs that were in progress in the parent (their threads are gone).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/hooks/types.hpp"

namespace corvane::hooks {

class HookManager {
 public:
  using List = std::vector<std::shared_ptr<Hook>>;

  HookManager();

  void register_hook(std::unique_ptr<Hook> hook);
  // Removes every hook with that name; whether any was removed.
  bool unregister(std::string_view name);
  void clear();

  std::vector<std::string> hook_names() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  HookResult run(const HookContext& context) const;

  // The current list (what a run starting now would use).
  std::shared_ptr<const List> snapshot() const;

  // True when the calling thread is running hooks (of any manager) right now: a
  // change made from here does not wait.
  static bool inside_run() noexcept;

 private:
  // Waits (unless inside_run()) for runs in progress, then replaces the list.
  template <class F>
  void mutate(F&& change);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  // Drops the parent's run count in a forked child (m_ held).
  void adopt_after_fork() const;

  mutable std::size_t active_ = 0;  // runs in progress
  mutable std::uint64_t generation_;  // fork generation active_ was counted in
  std::shared_ptr<const List> list_;
};

// Context constructors; each sets `data` to an object with exactly these members.
HookContext agent_start(std::string_view agent_id);
HookContext agent_end(std::string_view agent_id, std::string_view final_answer,
                      std::uint64_t total_steps);
HookContext before_step(std::uint64_t step_index);
HookContext after_step(std::uint64_t step_index, std::string_view step_type);
HookContext llm_request(std::string_view model, std::uint64_t message_count);
HookContext llm_response(std::string_view content, std::uint64_t tool_call_count,
                         std::uint64_t prompt_tokens, std::uint64_t completion_tokens);
// `arguments` is the call's argument text, kept as text.
HookContext tool_call(std::string_view tool, std::string_view arguments);
HookContext tool_result(std::string_view tool, json::Value result);

}  // namespace corvane::hooks
