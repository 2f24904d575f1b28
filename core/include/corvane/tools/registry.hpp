// A set of tools by unique name.
//
// How the agent uses it: the Python ToolRegistry holds one (see
// bindings/src/tools_shared.hpp, PyToolRegistry::v); build a ToolExecutor from it
// (copies the shared tool references) and use `definitions()` / the executor's
// registry for the request's tools.
//
// Iteration order (names, definitions) comes from a hash seeded per registry:
// unspecified, and different between registries and runs.
//
// Thread-safety: none of its own. const methods may run on several threads at
// once; anything else needs external synchronisation (the Python object is
// serialised by the interpreter lock; the agent holds its own copy).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/tools/tool.hpp"

namespace corvane::tools {

class ToolRegistry {
 public:
  ToolRegistry();

  // Adds the tool, replacing one of the same name.
  void register_tool(std::unique_ptr<Tool> tool);
  void register_arc(ToolPtr tool);
  // The removed tool, or null.
  ToolPtr unregister(std::string_view name);
  ToolPtr get(std::string_view name) const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  std::vector<types::ToolDefinition> definitions() const;
  std::vector<ToolPtr> tools() const;
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

 private:
  struct Hash {
    std::size_t seed;
    std::size_t operator()(const std::string& s) const;
  };
  std::unordered_map<std::string, ToolPtr, Hash> map_;
};

}  // namespace corvane::tools
