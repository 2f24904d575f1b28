// Records shared by the steps of a pipeline run.
//
// PipelineContext is the state one run shares between its steps: the messages so
// far, free-form data and metadata. StepOutput is what one step hands back. The
// library runs no pipeline itself; callers build and read these records.
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/types/chat.hpp"

namespace corvane::pipelines {

struct PipelineContext {
  std::vector<types::Message> messages;
  json::Map data;
  json::Map metadata;

  // The value under `key` in `data`, or nullptr when missing.
  const json::Value* get(std::string_view key) const {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &it->second;
  }
  // The text under `key` when the entry exists and is a JSON text; a missing key and
  // a non-text value are deliberately not told apart.
  std::optional<std::string> get_string(std::string_view key) const {
    const json::Value* v = get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  void set(std::string key, json::Value value) { replace(data, std::move(key), std::move(value)); }
  void set_metadata(std::string key, json::Value value) { replace(metadata, std::move(key), std::move(value)); }

 private:
  static void replace(json::Map& m, std::string key, json::Value value) {
    auto [it, inserted] = m.try_emplace(std::move(key));
    if (!inserted) json::dispose(it->second);
    it->second = std::move(value);
  }
};

struct StepOutput {
  std::string text;
  std::optional<json::Value> data;
  bool continue_pipeline = true;

  explicit StepOutput(std::string t = {}) : text(std::move(t)) {}

  StepOutput with_data(json::Value v) const& {
    StepOutput out = *this;
    out.data = std::move(v);
    return out;
  }
  StepOutput stop() const& {
    StepOutput out = *this;
    out.continue_pipeline = false;
    return out;
  }
};

}  // namespace corvane::pipelines
