/*
 * Converts tool definitions to JSON values and back. to_json writes optional members only when
 * they are present. The readers check shapes with wire::Fields and expect_object, keeping the
 * first failure in a local JsonError that becomes the Result's error.
 */
#include "corvane/types/tools.hpp"

#include "wire_io.hpp"

namespace corvane::types {

json::Value to_json(const ToolParameters& p) {
  // "properties" is written in every case, even when the map is empty.
  json::Value v = json::Value::object_t{{"type", p.type}, {"properties", json::Value(p.properties)}};
  if (p.required) v["required"] = *p.required;
  return v;
}

json::Value to_json(const FunctionDefinition& f) {
  json::Value v = json::Value::object_t{{"name", f.name}};
  if (f.description) v["description"] = *f.description;
  if (f.parameters) v["parameters"] = to_json(*f.parameters);
  return v;
}

json::Value to_json(const ToolDefinition& d) {
  return json::Value::object_t{{"type", d.type}, {"function", to_json(d.function)}};
}

namespace {

// "type" is required, while "properties" and "required" are optional: missing or null leaves the
// defaults.
bool read_parameters(const json::Value& v, ToolParameters& out, json::JsonError& err) {
  if (!wire::expect_object(v, "ToolParameters", err)) return false;
  wire::Fields f(v, err);
  if (!f.req_str("type", out.type)) return false;
  if (const json::Value* props = f.opt("properties")) {
    if (!props->is_object()) {
      err = wire::type_error("properties", *props, "an object");
      return false;
    }
    out.properties = props->get_ref<const json::Value::object_t&>();
  }
  if (const json::Value* req = f.opt("required")) {
    if (!wire::expect_array(req, "required", err)) return false;
    // emplace creates the list even for [], so an empty array stays present and is not treated as
    // absent.
    auto& names = out.required.emplace();
    for (const auto& item : *req) {
      // Each item is appended before it is checked; on failure the partial list is dropped with p,
      // and only the error is returned.
      if (!wire::as_str(item, "required", names.emplace_back(), err)) return false;
    }
  }
  return true;
}

}  // namespace

Result<ToolParameters, json::JsonError> tool_parameters_from_json(const json::Value& v) {
  ToolParameters p;
  json::JsonError err;
  if (!read_parameters(v, p, err)) return err;
  return p;
}

Result<ToolDefinition, json::JsonError> tool_definition_from_json(const json::Value& v) {
  ToolDefinition d;
  json::JsonError err;
  if (!wire::expect_object(v, "ToolDefinition", err)) return err;
  wire::Fields f(v, err);
  if (!f.req_str("type", d.type)) return err;
  const json::Value* fn = f.req("function");
  if (!fn) return err;
  if (!wire::expect_object(*fn, "FunctionDefinition", err)) return err;
  wire::Fields ff(*fn, err);
  // "description" is optional: missing or null leaves it empty.
  if (!ff.req_str("name", d.function.name) || !ff.opt_str("description", d.function.description)) return err;
  if (const json::Value* p = ff.opt("parameters")) {
    if (!read_parameters(*p, d.function.parameters.emplace(), err)) return err;
  }
  return d;
}

}  // namespace corvane::types
