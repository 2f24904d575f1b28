// Registration group 3: streamed completions.
#include <optional>

#include <asio/strand.hpp>

#include <nanobind/nanobind.h>

#include "async_bridge.hpp"
#include "completion_stream.hpp"
#include "errors.hpp"
#include "groups.hpp"
#include "value_class.hpp"
#include "wire_convert.hpp"

namespace corvane::py {

namespace {

// The stream is passed as a shared_ptr by value, so its shared state stays alive while this
// coroutine waits, even if the Python object goes away. The exclusive lock makes overlapping
// __anext__ calls take items one at a time.
asio::awaitable<std::optional<streaming::Item>> next_item(std::shared_ptr<StreamShared> s) {
  auto guard = co_await s->lock.exclusive();
  auto op = s->stream.next();
  co_return co_await std::move(op);
}

nb::object item_to_py(std::optional<streaming::Item> item) {
  // An empty result means the end of the stream, and an error item raises. Any other item becomes
  // a chunk dict.
  if (!item) raise(PyExc_StopAsyncIteration, "Stream exhausted");
  if (!*item) raise_brask_error(item->error());
  return chunk_to_dict(item->value());
}

}  // namespace

void register_streaming(nb::module_& m) {
  record_class<PyCompletionStream>(
      m, "CompletionStream",
      "The chunks of a streamed chat completion, as an asynchronous iterator of dicts. Made by "
      "AsyncBraskClient.complete_stream(); the body is parsed as it arrives.")
      .def("__aiter__", [](nb::handle self) { return nb::borrow(self); })
      .def(
          "__anext__",
          [](const PyCompletionStream& self) {
            // The strand is created on the first __anext__ and reused afterwards, so every item of
            // one stream is resolved on the same strand of the shared executor.
            if (!self.s->order) self.s->order = asio::make_strand(bridge::shared_executor());
            return bridge::spawn(next_item(self.s), &item_to_py, self.s->order);
          },
          "Resolves to the next chunk dict; a malformed or failed piece raises RuntimeError and the stream goes "
          "on; the end raises StopAsyncIteration.");
}

}  // namespace corvane::py
