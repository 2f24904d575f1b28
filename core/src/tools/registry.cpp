/*
 * Keeps tools in a hash map keyed by tool name. The map's hash is seeded differently for each
 * registry, so the order of names(), definitions() and tools() can differ between registries and
 * between runs. Registering a name again replaces the earlier tool, and null tools are ignored.
 * Lookups hand out shared pointers, so a tool removed with unregister stays alive while anyone
 * still holds it.
 */
#include "corvane/tools/registry.hpp"

#include <atomic>
#include <cstdint>
#include <random>
#include <string_view>

namespace corvane::tools {

namespace {

std::size_t fresh_seed() {
  // One draw from the OS per process, then a cheap per-registry sequence: enough to
  // keep callers from depending on the order, without a syscall per registry.
  static const std::uint64_t base = std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}();
  static std::atomic<std::uint64_t> counter{0};
  // Each call takes the next counter value, so registries created at once on several threads still
  // feed distinct inputs to the mixing steps below.
  std::uint64_t x = base + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  return static_cast<std::size_t>(x);
}

}  // namespace

std::size_t ToolRegistry::Hash::operator()(const std::string& s) const {
  // The registry's seed is XORed into the standard hash and mixed again; equal names still hash
  // equally within one registry.
  std::size_t h = std::hash<std::string_view>{}(s) ^ seed;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Starts with 8 buckets and this registry's own hash seed.
ToolRegistry::ToolRegistry() : map_(8, Hash{fresh_seed()}) {}

void ToolRegistry::register_tool(std::unique_ptr<Tool> tool) { register_arc(ToolPtr(std::move(tool))); }

void ToolRegistry::register_arc(ToolPtr tool) {
  // A null tool is dropped without any error.
  if (!tool) return;
  std::string name = tool->name();
  map_.insert_or_assign(std::move(name), std::move(tool));
}

ToolPtr ToolRegistry::unregister(std::string_view name) {
  // The view is turned into a std::string because the map's hash and key take std::string.
  auto it = map_.find(std::string(name));
  if (it == map_.end()) return nullptr;
  ToolPtr out = std::move(it->second);
  map_.erase(it);
  return out;
}

ToolPtr ToolRegistry::get(std::string_view name) const {
  auto it = map_.find(std::string(name));
  return it == map_.end() ? nullptr : it->second;
}

bool ToolRegistry::contains(std::string_view name) const { return map_.count(std::string(name)) != 0; }

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [name, _] : map_) out.push_back(name);
  return out;
}

std::vector<types::ToolDefinition> ToolRegistry::definitions() const {
  std::vector<types::ToolDefinition> out;
  out.reserve(map_.size());
  for (const auto& [_, tool] : map_) out.push_back(tool->to_definition());
  return out;
}

std::vector<ToolPtr> ToolRegistry::tools() const {
  std::vector<ToolPtr> out;
  out.reserve(map_.size());
  for (const auto& [_, tool] : map_) out.push_back(tool);
  return out;
}

}  // namespace corvane::tools
