#include "corvane/types/models.hpp"

#include "wire_io.hpp"

namespace corvane::types {

Result<ModelList, json::JsonError> parse_model_list(std::string_view body) {
  auto doc = wire::parse_body(body);
  if (!doc) return std::move(doc).error();
  const json::Value& v = doc.value();
  json::JsonError err;
  ModelList l;
  if (!wire::expect_object(v, "ModelList", err)) return err;
  wire::Fields f(v, err);
  if (!f.req_str("object", l.object)) return err;
  const json::Value* data = f.req("data");
  if (!data || !wire::expect_array(data, "data", err)) return err;
  l.data.reserve(data->size());
  for (const auto& item : *data) {
    if (!wire::expect_object(item, "Model", err)) return err;
    wire::Fields mf(item, err);
    Model& m = l.data.emplace_back();
    if (!mf.req_str("id", m.id) || !mf.req_str("object", m.object) || !mf.opt_i64("created", m.created) ||
        !mf.opt_str("owned_by", m.owned_by)) {
      return err;
    }
  }
  return l;
}

}  // namespace corvane::types
