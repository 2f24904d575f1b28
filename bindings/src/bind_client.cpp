// Registration group 1: the blocking and the asynchronous gateway clients.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "args.hpp"
#include "client_shared.hpp"
#include "async_bridge.hpp"
#include "completion_stream.hpp"
#include "convert.hpp"
#include "corvane/client/client.hpp"
#include "corvane/runtime/runtime.hpp"
#include "corvane/transport/http.hpp"
#include "errors.hpp"
#include "groups.hpp"
#include "retry_config.hpp"
#include "value_class.hpp"
#include "wire_convert.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using client::AsyncClient;
using client::BraskError;

// The private runtime is one worker: it only runs the request coroutines, the
// network work happens on the HTTP engine's thread.
struct PyBraskClient {
  // The runtime is owned by this client alone and is torn down in the destructor after the engine
  // barrier.
  std::unique_ptr<runtime::Runtime> rt;
  AsyncClient v;
  // Compared with getpid() to detect that the object is being used after fork().
  pid_t pid = 0;  // the process whose runtime threads exist

  // Takes ownership of the runtime and the core client and records the process that created them.
  PyBraskClient(std::unique_ptr<runtime::Runtime> r, AsyncClient c, pid_t p) : rt(std::move(r)), v(std::move(c)), pid(p) {}
  PyBraskClient(PyBraskClient&&) = default;
  // Destruction has three outcomes: a moved-from object with no runtime, a forked child, or the
  // owning process, which waits for the engine and then joins the worker.
  ~PyBraskClient() {
    // A moved-from client has a null runtime and nothing to tear down.
    if (!rt) return;
    if (getpid() != pid) {
      // A forked child has no runtime threads to join: let the memory go.
      (void)rt.release();
      return;
    }
    // The barrier and the runtime teardown can block, so the interpreter lock is dropped and other
    // Python threads can run meanwhile.
    nb::gil_scoped_release release;
    // The engine may still hold this runtime's executor from the last completion.
    transport::engine_barrier();
    // The runtime is destroyed only after the barrier, so nothing in the engine can still refer to
    // its executor.
    rt.reset();
  }

  // Every blocking call obtains the executor here, so the fork check applies to every request
  // method.
  asio::any_io_executor executor() const {
    // A forked child has the runtime's memory but not its threads: waiting on it would
    // hang forever.
    if (getpid() != pid) {
      raise_runtime_error("BraskClient cannot be used in a forked child process; create a new client there");
    }
    // Returns the executor of the single-worker runtime, on which the request coroutine runs.
    return rt->executor();
  }
};

// Each option is applied only when its opt_* converter yields a value, so omitted arguments keep
// the builder's defaults.
void common_builder(config::BraskConfigBuilder& b, nb::handle api_key, nb::handle base_url, nb::handle default_model,
                    nb::handle timeout) {
  if (auto v = args::opt_str(api_key, "api_key")) b.api_key(std::move(*v));
  if (auto v = args::opt_str(base_url, "base_url")) b.base_url(std::move(*v));
  if (auto v = args::opt_str(default_model, "default_model")) b.default_model(std::move(*v));
  if (auto v = args::opt_u64(timeout, "timeout")) {
    // A timeout beyond the range of std::chrono::seconds is clamped to that maximum, so an
    // enormous value cannot overflow the signed count.
    const std::uint64_t max = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
    b.timeout(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*v > max ? max : *v)));
  }
}

// Builds the core client; the one warning about an unusable extra CA file goes to the
// `corvane.client` logger (the lock is held here, so it can be logged at once).
AsyncClient make_client(config::BraskConfig cfg) {
  // with_config fills this optional only when it has a warning to report.
  std::optional<std::string> warning;
  AsyncClient c = AsyncClient::with_config(std::move(cfg), &warning);
  if (warning) {
    // The message is passed as a "%s" argument, so any percent signs in it are not read as format
    // directives.
    nb::module_::import_("logging").attr("getLogger")("corvane.client").attr("warning")("%s", to_py_str(*warning));
  }
  return c;
}

// Shared by both clients: the messages are converted first, the model falls back to the configured
// default_model, and temperature and max_tokens stay unset when not given.
types::ChatCompletionRequest chat_request(const AsyncClient& c, nb::handle messages, nb::handle model,
                                          nb::handle temperature, nb::handle max_tokens) {
  types::ChatCompletionRequest r;
  r.messages = messages_from_py(messages, "messages");
  if (auto m = args::opt_str(model, "model")) {
    r.model = std::move(*m);
  } else {
    r.model = c.config().default_model;
  }
  r.temperature = args::opt_f32(temperature, "temperature");
  r.max_tokens = args::opt_u32(max_tokens, "max_tokens");
  return r;
}

// input holds either one string, for embed, or a list of strings, for embed_batch; the model falls
// back to the configured default as in chat_request.
types::EmbeddingRequest embedding_request(const AsyncClient& c, std::variant<std::string, std::vector<std::string>> input,
                                          nb::handle model) {
  types::EmbeddingRequest r;
  r.input = std::move(input);
  if (auto m = args::opt_str(model, "model")) {
    r.model = std::move(*m);
  } else {
    r.model = c.config().default_model;
  }
  return r;
}

// The bridge hands values back through a default-constructible slot.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
  // Wrapping the result in an optional lets the bridge hold an empty slot until the operation
  // completes.
  co_return co_await std::move(op);
}

template <class T>
const T& unwrap(const std::optional<Result<T, BraskError>>& r) {
  if (!r->ok()) raise_brask_error(r->error());
  return r->value();
}

// The converters below turn a completed result into Python or raise its error; the same functions
// serve the blocking and the asynchronous clients.
nb::object completion_py(std::optional<Result<types::ChatCompletion, BraskError>> r) {
  return completion_to_dict(unwrap(r));
}
nb::object embedding_py(std::optional<Result<types::EmbeddingResponse, BraskError>> r) {
  return embedding_response_to_dict(unwrap(r));
}
nb::object models_py(std::optional<Result<types::ModelList, BraskError>> r) { return model_list_to_dict(unwrap(r)); }
// The chunk stream is moved into shared state held by the Python CompletionStream.
nb::object stream_py(std::optional<Result<streaming::ChunkStream, BraskError>> r) {
  if (!r->ok()) raise_brask_error(r->error());
  return nb::cast(PyCompletionStream{std::make_shared<StreamShared>(std::move(*r).value())});
}

template <class T, class ToPy>
nb::object run_blocking(const PyBraskClient& c, asio::awaitable<T> op, ToPy to_py) {
  auto ex = c.executor();
  return to_py(bridge::block_on(std::move(ex), boxed(std::move(op))));
}

}  // namespace

// Registers the blocking and the asynchronous client classes on module `m`.
void register_clients(nb::module_& m) {
  record_class<PyBraskClient>(
      m, "BraskClient",
      "Blocking client for an OpenAI-style gateway: chat completions, embeddings and the model list. Each call "
      "waits for its answer with the interpreter lock released; Ctrl-C abandons the request.")
      .def(
          "__init__",
          [](PyBraskClient* self, nb::handle api_key, nb::handle base_url, nb::handle default_model,
             nb::handle timeout) {
            config::BraskConfigBuilder b;
            common_builder(b, api_key, base_url, default_model, timeout);
            // The runtime is created before the client; if creation fails, RuntimeError is raised
            // with the runtime's error text.
            auto rt = runtime::Runtime::create(1, "corvane-client");
            if (!rt) raise_runtime_error(rt.error());
            // Building the core client may log the CA-file warning; the object is then constructed
            // in place, recording the current process id.
            AsyncClient c = make_client(std::move(b).build());
            new (self) PyBraskClient{std::move(rt).value(), std::move(c), getpid()};
          },
          "api_key"_arg = nb::none(), "base_url"_arg = nb::none(), "default_model"_arg = nb::none(),
          "timeout"_arg = nb::none())
      .def(
          "complete",
          [](const PyBraskClient& c, nb::handle messages, nb::handle model, nb::handle temperature,
             nb::handle max_tokens) {
            // The request is built while the interpreter lock is held, and only then does the call
            // block on the runtime.
            auto req = chat_request(c.v, messages, model, temperature, max_tokens);
            return run_blocking(c, c.v.chat_completions(std::move(req)), completion_py);
          },
          "messages"_arg, "model"_arg = nb::none(), "temperature"_arg = nb::none(), "max_tokens"_arg = nb::none(),
          "Sends a chat completion and returns the completion as a dict.")
      .def(
          "complete_with_retry",
          [](const PyBraskClient& c, nb::handle messages, nb::handle retry_config, nb::handle model,
             nb::handle temperature, nb::handle max_tokens) {
            auto req = chat_request(c.v, messages, model, temperature, max_tokens);
            // retry_config is converted before the request is started; None is passed to
            // retry_config_arg like any other value.
            auto rc = retry_config_arg(retry_config, "retry_config");
            return run_blocking(c, c.v.chat_completions_with_retry(std::move(req), rc), completion_py);
          },
          "messages"_arg, "retry_config"_arg = nb::none(), "model"_arg = nb::none(), "temperature"_arg = nb::none(),
          "max_tokens"_arg = nb::none(),
          "As complete(), retrying transient failures (429, 5xx, network, timeout) with exponential backoff.")
      .def(
          "embed",
          [](const PyBraskClient& c, nb::handle text, nb::handle model) {
            // A single str is placed in the string alternative of the embedding input.
            auto req = embedding_request(c.v, args::str(text, "text"), model);
            return run_blocking(c, c.v.embeddings(std::move(req)), embedding_py);
          },
          "text"_arg, "model"_arg = nb::none(), "Embeds one text; returns the embedding response as a dict.")
      .def(
          "embed_batch",
          [](const PyBraskClient& c, nb::handle texts, nb::handle model) {
            // args::str_list converts the sequence into the vector alternative, producing one
            // request for all texts.
            auto req = embedding_request(c.v, args::str_list(texts, "texts"), model);
            return run_blocking(c, c.v.embeddings(std::move(req)), embedding_py);
          },
          "texts"_arg, "model"_arg = nb::none(), "Embeds several texts in one request.")
      .def(
          "list_models", [](const PyBraskClient& c) { return run_blocking(c, c.v.list_models(), models_py); },
          "The gateway's model list as a dict.")
      .def_prop_ro("base_url", [](const PyBraskClient& c) { return to_py_str(c.v.config().base_url); })
      .def_prop_ro("model", [](const PyBraskClient& c) { return to_py_str(c.v.config().default_model); });

  // This client has no private runtime: each method spawns the operation through the bridge and
  // returns the awaitable right away.
  record_class<PyAsyncClient>(
      m, "AsyncBraskClient",
      "Asynchronous client for an OpenAI-style gateway; every request method returns an awaitable resolved on "
      "the calling thread's running event loop. Any number of requests may be in flight.")
      .def(
          "__init__",
          [](PyAsyncClient* self, nb::handle api_key, nb::handle base_url, nb::handle default_model,
             nb::handle timeout, nb::handle default_headers, nb::handle default_metadata, nb::handle otel_endpoint,
             nb::handle otel_headers, nb::handle otel_service_name, nb::handle otel_resource_attributes,
             nb::handle otel_capture_prompts) {
            config::BraskConfigBuilder b;
            common_builder(b, api_key, base_url, default_model, timeout);
            // The dict is first converted to an unordered map and then copied into the
            // configuration's StringMap type.
            auto string_map = [](nb::handle h, const char* name) {
              auto um = pydict_to_string_map(args::dict(h, name).ptr());
              return config::StringMap(um.begin(), um.end());
            };
            if (args::given(default_headers)) b.default_headers(string_map(default_headers, "default_headers"));
            if (args::given(default_metadata)) b.default_metadata(args::metadata(default_metadata, "default_metadata"));
            // An OtelConfig is passed to the builder only when at least one otel_* argument was
            // given; otherwise the builder keeps its default.
            bool any_otel = false;
            config::OtelConfig otel;
            if (auto v = args::opt_str(otel_endpoint, "otel_endpoint")) {
              otel.endpoint = std::move(*v);
              any_otel = true;
            }
            if (args::given(otel_headers)) {
              otel.headers = string_map(otel_headers, "otel_headers");
              any_otel = true;
            }
            if (auto v = args::opt_str(otel_service_name, "otel_service_name")) {
              otel.service_name = std::move(*v);
              any_otel = true;
            }
            if (args::given(otel_resource_attributes)) {
              otel.resource_attributes = string_map(otel_resource_attributes, "otel_resource_attributes");
              any_otel = true;
            }
            if (auto v = args::opt_bool(otel_capture_prompts, "otel_capture_prompts")) {
              otel.capture_prompts = *v;
              any_otel = true;
            }
            if (any_otel) b.otel(std::move(otel));
            // Unlike BraskClient, this client records no process id and creates no runtime.
            new (self) PyAsyncClient{make_client(std::move(b).build())};
          },
          "api_key"_arg = nb::none(), "base_url"_arg = nb::none(), "default_model"_arg = nb::none(),
          "timeout"_arg = nb::none(), "default_headers"_arg = nb::none(), "default_metadata"_arg = nb::none(),
          "otel_endpoint"_arg = nb::none(), "otel_headers"_arg = nb::none(), "otel_service_name"_arg = nb::none(),
          "otel_resource_attributes"_arg = nb::none(), "otel_capture_prompts"_arg = nb::none())
      .def(
          "complete",
          [](const PyAsyncClient& c, nb::handle messages, nb::handle model, nb::handle temperature,
             nb::handle max_tokens, nb::handle metadata) {
            auto req = chat_request(c.v, messages, model, temperature, max_tokens);
            // Metadata can be attached to a chat request only through this method.
            if (args::given(metadata)) req.metadata = args::metadata(metadata, "metadata");
            // The converter runs once the operation finishes, turning the result into a dict or
            // raising its error.
            return bridge::spawn(boxed(c.v.chat_completions(std::move(req))), &completion_py);
          },
          "messages"_arg, "model"_arg = nb::none(), "temperature"_arg = nb::none(), "max_tokens"_arg = nb::none(),
          "metadata"_arg = nb::none(), "Sends a chat completion; resolves to the completion as a dict.")
      .def(
          "complete_stream",
          [](const PyAsyncClient& c, nb::handle messages, nb::handle model, nb::handle temperature,
             nb::handle max_tokens) {
            auto req = chat_request(c.v, messages, model, temperature, max_tokens);
            // The awaitable resolves when the response head arrives; the body is then read through
            // the returned CompletionStream.
            return bridge::spawn(boxed(c.v.chat_completions_stream(std::move(req))), &stream_py);
          },
          "messages"_arg, "model"_arg = nb::none(), "temperature"_arg = nb::none(), "max_tokens"_arg = nb::none(),
          "Starts a streamed chat completion; resolves to a CompletionStream once the response head arrived.")
      .def(
          "complete_with_retry",
          [](const PyAsyncClient& c, nb::handle messages, nb::handle retry_config, nb::handle model,
             nb::handle temperature, nb::handle max_tokens) {
            auto req = chat_request(c.v, messages, model, temperature, max_tokens);
            auto rc = retry_config_arg(retry_config, "retry_config");
            return bridge::spawn(boxed(c.v.chat_completions_with_retry(std::move(req), rc)), &completion_py);
          },
          "messages"_arg, "retry_config"_arg = nb::none(), "model"_arg = nb::none(), "temperature"_arg = nb::none(),
          "max_tokens"_arg = nb::none(),
          "As complete(), retrying transient failures with exponential backoff; cancelling stops the waits too.")
      .def(
          "embed",
          [](const PyAsyncClient& c, nb::handle text, nb::handle model) {
            auto req = embedding_request(c.v, args::str(text, "text"), model);
            // Uses the same embedding_request path as the blocking embed, with embedding_py
            // converting the response.
            return bridge::spawn(boxed(c.v.embeddings(std::move(req))), &embedding_py);
          },
          "text"_arg, "model"_arg = nb::none(), "Embeds one text; resolves to the embedding response as a dict.")
      .def(
          "embed_batch",
          [](const PyAsyncClient& c, nb::handle texts, nb::handle model) {
            auto req = embedding_request(c.v, args::str_list(texts, "texts"), model);
            return bridge::spawn(boxed(c.v.embeddings(std::move(req))), &embedding_py);
          },
          "texts"_arg, "model"_arg = nb::none(), "Embeds several texts in one request.")
      .def(
          "list_models", [](const PyAsyncClient& c) { return bridge::spawn(boxed(c.v.list_models()), &models_py); },
          "Resolves to the gateway's model list as a dict.")
      .def_prop_ro("base_url", [](const PyAsyncClient& c) { return to_py_str(c.v.config().base_url); })
      .def_prop_ro("model", [](const PyAsyncClient& c) { return to_py_str(c.v.config().default_model); });
}

}  // namespace corvane::py
