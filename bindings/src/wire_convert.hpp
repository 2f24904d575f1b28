// Conversions between Python values and the gateway's wire records: message lists
// in, completions, chunks, embeddings and model lists out as plain dicts.
//
// Everything here runs with the interpreter lock held and reports failure by
// throwing nb::python_error with the Python exception set.
#pragma once

#include <Python.h>

#include <vector>

#include <nanobind/nanobind.h>

#include "corvane/types/chat.hpp"
#include "corvane/types/embeddings.hpp"
#include "corvane/types/models.hpp"
#include "corvane/types/tools.hpp"

namespace corvane::py {

namespace nb = nanobind;

// A list (or list subclass) of message dicts -> messages, in order. Only "role"
// (required, str: KeyError "Missing 'role' key" when missing) and "content"
// (optional, str; None is refused) are read; other keys are ignored. Not a list:
// TypeError naming `arg_name`; an element that is not a dict: TypeError "'<type>'
// object cannot be converted to 'dict'". The first failing element aborts.
std::vector<types::Message> messages_from_py(nb::handle list, const char* arg_name);

// {"id", "object", "created", "model", "choices": [{"index", "message": {"role",
// "content"}, "finish_reason"}], "usage"?: {"prompt_tokens", "completion_tokens",
// "total_tokens"}}; "usage" is left out (not None) when the completion has none.
nb::dict completion_to_dict(const types::ChatCompletion& c);

// {"id", "object", "created", "model", "choices": [{"index", "delta": {"role",
// "content"}, "finish_reason"}]}; tool-call deltas are not carried over.
nb::dict chunk_to_dict(const types::ChatCompletionChunk& c);

// {"object", "model", "data": [{"object", "index", "embedding"}], "usage":
// {"prompt_tokens", "total_tokens"}}; components widened to Python floats.
nb::dict embedding_response_to_dict(const types::EmbeddingResponse& r);

// {"object", "data": [{"id", "object", "created" (int or None), "owned_by" (str or
// None)}]}.
nb::dict model_list_to_dict(const types::ModelList& l);

// A whole message (role, content, name, tool_calls, tool_call_id; absent members
// left out) for callers that hand conversations back to Python.
nb::dict message_to_dict(const types::Message& m);

// Tool definitions given from Python in their wire form ({"type": "function",
// "function": {"name": ..., "description"?: ..., "parameters"?: {...}}}): a list (or
// any sequence but a str) of such dicts. A malformed entry raises ValueError
// naming the argument and the entry's position; a wrongly typed one TypeError.
std::vector<types::ToolDefinition> tool_definitions_from_py(nb::handle seq, const char* arg_name);
types::ToolDefinition tool_definition_from_py(nb::handle dict, const char* arg_name);

}  // namespace corvane::py
