/*
 * Converts embedding requests and responses. to_json builds a request as a json::Value, while
 * write_request streams the same request as text with keys in ascending order and merges default
 * metadata. Responses are parsed either from a json::Value through wire::Fields or straight from
 * text through wire::Reader. Both paths require object, data, model and usage, and each data item
 * needs object, embedding and index.
 */
#include "corvane/types/embeddings.hpp"

#include "reader.hpp"
#include "wire_io.hpp"

namespace corvane::types {

json::Value to_json(const EmbeddingRequest& r) {
  json::Value v = json::Value::object();
  // input holds either one string or a list; one string stays a plain string, not a one-element
  // array.
  if (const auto* one = std::get_if<std::string>(&r.input)) {
    v["input"] = *one;
  } else {
    v["input"] = std::get<std::vector<std::string>>(r.input);
  }
  v["model"] = r.model;
  if (r.encoding_format) v["encoding_format"] = *r.encoding_format;
  if (r.dimensions) v["dimensions"] = *r.dimensions;
  if (r.user) v["user"] = *r.user;
  // Only the request's own metadata is written here, with no defaults merged.
  if (r.metadata) v["metadata"] = *r.metadata;
  return v;
}

Result<std::string, json::JsonError> write_request(const EmbeddingRequest& r, const json::Map& default_metadata) {
  // Members follow ascending key order: dimensions, encoding_format, input, metadata, model, user.
  wire::Writer w;
  w.begin_object();
  if (r.dimensions) {
    w.key("dimensions");
    w.u64(*r.dimensions);
  }
  if (r.encoding_format) {
    w.key("encoding_format");
    w.string(*r.encoding_format);
  }
  w.key("input");
  if (const auto* one = std::get_if<std::string>(&r.input)) {
    w.string(*one);
  } else {
    w.begin_array();
    for (const auto& s : std::get<std::vector<std::string>>(r.input)) w.string(s);
    w.end_array();
  }
  // Defaults fill only keys the request lacks, so {x:1} with defaults {x:2, y:3} writes {x:1,
  // y:3}; with no request metadata the defaults are written unchanged.
  if (r.metadata || !default_metadata.empty()) {
    w.key("metadata");
    if (!r.metadata) {
      w.map(default_metadata);
    } else {
      json::Map merged = *r.metadata;
      for (const auto& [k, v] : default_metadata) merged.try_emplace(k, v);
      w.map(merged);
    }
  }
  w.key("model");
  w.string(r.model);
  if (r.user) {
    w.key("user");
    w.string(*r.user);
  }
  w.end_object();
  return std::move(w).finish();
}

namespace {

bool read_data(const json::Value& v, EmbeddingData& out, json::JsonError& err) {
  if (!wire::expect_object(v, "EmbeddingData", err)) return false;
  wire::Fields f(v, err);
  if (!f.req_str("object", out.object)) return false;
  const json::Value* e = f.req("embedding");
  if (!e || !wire::expect_array(e, "embedding", err)) return false;
  // The vector is sized to the array length and filled by position; a failing element stops the
  // loop, leaving later slots at their value-initialized default.
  out.embedding.resize(e->size());
  std::size_t i = 0;
  for (const auto& x : *e) {
    if (!wire::as_f32(x, "embedding", out.embedding[i++], err)) return false;
  }
  // index is read after the embedding, so a bad embedding is reported before a bad or missing
  // index.
  return f.req_u32("index", out.index);
}

}  // namespace

Result<EmbeddingResponse, json::JsonError> embedding_response_from_json(const json::Value& v) {
  json::JsonError err;
  EmbeddingResponse r;
  if (!wire::expect_object(v, "EmbeddingResponse", err)) return err;
  wire::Fields f(v, err);
  // Checks run in member order object, data, model, usage, and the first failure returns err.
  if (!f.req_str("object", r.object)) return err;
  const json::Value* data = f.req("data");
  if (!data || !wire::expect_array(data, "data", err)) return err;
  r.data.reserve(data->size());
  for (const auto& item : *data) {
    if (!read_data(item, r.data.emplace_back(), err)) return err;
  }
  if (!f.req_str("model", r.model)) return err;
  const json::Value* u = f.req("usage");
  // usage must be an object holding both prompt_tokens and total_tokens.
  if (!u || !wire::expect_object(*u, "EmbeddingUsage", err)) return err;
  wire::Fields uf(*u, err);
  if (!uf.req_u32("prompt_tokens", r.usage.prompt_tokens) || !uf.req_u32("total_tokens", r.usage.total_tokens)) {
    return err;
  }
  return r;
}

namespace {

bool text_data(wire::Reader& r, EmbeddingData& out) {
  unsigned seen = 0;
  return r.object("EmbeddingData", "data", [&](std::string_view k) {
           if (k == "object") return seen |= 1, r.string("object", out.object);
           if (k == "embedding") {
             seen |= 2;
             // Clearing first makes a repeated embedding key replace the vector; each element is
             // appended and then parsed by r.f32.
             out.embedding.clear();
             return r.array("embedding", [&] { return r.f32("embedding", out.embedding.emplace_back()); });
           }
           if (k == "index") return seen |= 4, r.u32("index", out.index);
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("object")) && ((seen & 2) || r.missing("embedding")) &&
         ((seen & 4) || r.missing("index"));
}

bool text_usage(wire::Reader& r, EmbeddingUsage& out) {
  unsigned seen = 0;
  return r.object("EmbeddingUsage", "usage", [&](std::string_view k) {
           if (k == "prompt_tokens") return seen |= 1, r.u32("prompt_tokens", out.prompt_tokens);
           if (k == "total_tokens") return seen |= 2, r.u32("total_tokens", out.total_tokens);
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("prompt_tokens")) && ((seen & 2) || r.missing("total_tokens"));
}

}  // namespace

Result<EmbeddingResponse, json::JsonError> parse_embedding_response(std::string_view body) {
  wire::Reader r(body);
  EmbeddingResponse e;
  unsigned seen = 0;
  // Bits 1, 2, 4 and 8 mark object, data, model and usage; all four are required and are checked
  // after r.finish().
  const bool ok = r.object("EmbeddingResponse", "", [&](std::string_view k) {
                    if (k == "object") return seen |= 1, r.string("object", e.object);
                    if (k == "data") {
                      seen |= 2;
                      e.data.clear();
                      return r.array("data", [&] { return text_data(r, e.data.emplace_back()); });
                    }
                    if (k == "model") return seen |= 4, r.string("model", e.model);
                    // Resetting usage first keeps nothing from an earlier duplicate usage key.
                    if (k == "usage") return seen |= 8, text_usage(r, e.usage = EmbeddingUsage{});
                    return r.skip();
                  }) &&
                  r.finish() && ((seen & 1) || r.missing("object")) && ((seen & 2) || r.missing("data")) &&
                  ((seen & 4) || r.missing("model")) && ((seen & 8) || r.missing("usage"));
  if (!ok) return r.take_error();
  return e;
}

}  // namespace corvane::types
