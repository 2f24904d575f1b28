/*
 * Builds a ToolDefinition from a tool's JSON schema, keeping only an object schema's properties
 * map and the string entries of its required list.
 */
#include "corvane/tools/tool.hpp"

namespace corvane::tools {

types::ToolDefinition make_definition(const std::string& name, const std::string& description,
                                      const json::Value& schema) {
  // Stays empty unless the schema is an object, so a null or array schema gives a definition with
  // no parameters.
  std::optional<types::ToolParameters> params;
  if (schema.is_object()) {
    types::ToolParameters p;
    p.type = "object";  // whatever the schema says: arguments are always an object
    if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) {
      p.properties = it->get_ref<const json::Value::object_t&>();
    }
    // Non-string entries are skipped; a missing or non-array required keeps its default.
    if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
      std::vector<std::string> req;
      for (const auto& e : *it) {
        if (e.is_string()) req.push_back(e.get<std::string>());
      }
      p.required = std::move(req);
    }
    params = std::move(p);
  }
  return types::ToolDefinition::make(name, description, std::move(params));
}

types::ToolDefinition Tool::to_definition() const { return make_definition(name(), description(), schema()); }

}  // namespace corvane::tools
