/*
 * Parses a model list response, either from a json::Value through wire::Fields or straight from
 * text through wire::Reader. Both paths require the list's object and data members and, for each
 * model, id and object, while created and owned_by are optional.
 */
#include "corvane/types/models.hpp"

#include "reader.hpp"
#include "wire_io.hpp"

namespace corvane::types {

Result<ModelList, json::JsonError> model_list_from_json(const json::Value& v) {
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
    // The model is appended before its fields are read, so a failing entry stays partly filled in
    // the list, though only err is returned.
    Model& m = l.data.emplace_back();
    // created and owned_by are optional and go through opt_i64 and opt_str; id and object are
    // required.
    if (!mf.req_str("id", m.id) || !mf.req_str("object", m.object) || !mf.opt_i64("created", m.created) ||
        !mf.opt_str("owned_by", m.owned_by)) {
      return err;
    }
  }
  return l;
}

namespace {

bool text_model(wire::Reader& r, Model& m) {
  unsigned seen = 0;
  // Bits 1 and 2 mark the required id and object; unknown keys are skipped.
  return r.object("Model", "data", [&](std::string_view k) {
           if (k == "id") return seen |= 1, r.string("id", m.id);
           if (k == "object") return seen |= 2, r.string("object", m.object);
           if (k == "created") {
             // A null created clears it; otherwise emplace replaces any earlier value.
             if (r.null_next()) {
               m.created.reset();
               return true;
             }
             return r.i64("created", m.created.emplace());
           }
           if (k == "owned_by") {
             // owned_by follows the same rule: null clears it, any other value must be a string.
             if (r.null_next()) {
               m.owned_by.reset();
               return true;
             }
             return r.string("owned_by", m.owned_by.emplace());
           }
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("id")) && ((seen & 2) || r.missing("object"));
}

}  // namespace

Result<ModelList, json::JsonError> parse_model_list(std::string_view body) {
  wire::Reader r(body);
  ModelList l;
  unsigned seen = 0;
  const bool ok = r.object("ModelList", "", [&](std::string_view k) {
                    if (k == "object") return seen |= 1, r.string("object", l.object);
                    if (k == "data") {
                      seen |= 2;
                      // Clearing first lets a repeated data key replace the list instead of
                      // appending; each entry is appended and then filled by text_model.
                      l.data.clear();
                      return r.array("data", [&] { return text_model(r, l.data.emplace_back()); });
                    }
                    return r.skip();
                  }) &&
                  r.finish() && ((seen & 1) || r.missing("object")) && ((seen & 2) || r.missing("data"));
  if (!ok) return r.take_error();
  return l;
}

}  // namespace corvane::types
