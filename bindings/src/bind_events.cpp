// Registration group 10: events and the event bus.
//
// Besides publishing, the bus can be subscribed to: EventBus.subscribe() gives an
// EventBus.Receiver whose recv() is an awaitable on the shared runtime, so events
// published from any thread reach asyncio code without polling.
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "async_bridge.hpp"
#include "convert.hpp"
#include "corvane/events/bus.hpp"
#include "corvane/events/types.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
namespace ev = events;

// Carries one event type value; it is made only by the static constructors below.
struct PyEventType {
  ev::EventType v;
};
// Immutable from Python.
struct PyEvent {
  ev::Event v;
};
// Handles to internally synchronised core objects: no method changes the handle.
struct PyEventBus {
  ev::EventBus v;
};
struct PyEventReceiver {
  ev::Receiver v;
};

// The one message shared by `recv`, `__anext__` and `try_recv` when the bus is gone.
constexpr const char* kClosed = "Event bus closed";

// Maps each alternative of the event data variant to Python: empty becomes None, text becomes str,
// and JSON goes through `json_to_py`. The remaining alternative is converted by
// `metadata_map_to_py`.
nb::object data_to_py(const ev::EventData& d) {
  return std::visit(
      [](const auto& x) -> nb::object {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nb::none();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return to_py_str(x);
        } else if constexpr (std::is_same_v<T, json::Value>) {
          return json_to_py(x);
        } else {
          return metadata_map_to_py(x);
        }
      },
      d);
}

// Accepts only EventType instances and returns the bare enum value; the caller's argument name is
// used in the error text.
ev::EventType type_arg(nb::handle h, const char* name) { return args::instance<PyEventType>(h, name, "EventType").v; }

// The events of a sequence, all converted before anything is published; a str is
// refused rather than read as characters.
std::vector<ev::Event> event_list(nb::handle h, const char* name) {
  // `list_of` converts every element before returning, so one bad element raises before anything
  // reaches the bus.
  return args::list_of(h, name, [](nb::handle e, const char* n) { return args::instance<PyEvent>(e, n, "Event").v; });
}

// The event is moved into a Python object before `lease.commit()`. If the cast throws, the commit
// is skipped. With no event, RuntimeError is raised.
nb::object received_to_py(ev::Received r) {
  if (r.event) {
    nb::object out = nb::cast(PyEvent{std::move(*r.event)});
    r.lease.commit();
    return out;
  }
  raise_runtime_error(kClosed);
}

// `async for` ends when the bus is gone and the receiver drained.
nb::object next_to_py(ev::Received r) {
  // Shares the conversion of `recv` but ends iteration with StopAsyncIteration instead of
  // RuntimeError, which stops an `async for` loop cleanly.
  if (r.event) return received_to_py(std::move(r));
  raise(PyExc_StopAsyncIteration, kClosed);
}

}  // namespace

void register_events(nb::module_& m) {
  auto type = record_class<PyEventType>(m, "EventType", "What an event reports. Made only by the static constructors.");
  // One static constructor per event type, each returning its own fixed value through the copied
  // `t`.
  for (auto [name, t] : {std::pair{"agent_start", ev::EventType::AgentStart}, std::pair{"agent_end", ev::EventType::AgentEnd},
                         std::pair{"agent_step", ev::EventType::AgentStep}, std::pair{"agent_error", ev::EventType::AgentError},
                         std::pair{"tool_call", ev::EventType::ToolCall}, std::pair{"tool_result", ev::EventType::ToolResult},
                         std::pair{"tool_error", ev::EventType::ToolError}, std::pair{"llm_request", ev::EventType::LlmRequest},
                         std::pair{"llm_response", ev::EventType::LlmResponse}, std::pair{"llm_error", ev::EventType::LlmError},
                         std::pair{"custom", ev::EventType::Custom}}) {
    type.def_static(name, [t = t] { return PyEventType{t}; });
  }
  // `str()` gives the core's text form of the type and `repr()` gives its name form, so the two
  // can differ.
  type.def("__str__", [](const PyEventType& t) { return std::string(ev::event_type_text(t.v)); })
      .def("__repr__", [](const PyEventType& t) { return std::string(ev::event_type_name(t.v)); });

  record_class<PyEvent>(m, "Event", "A record of something that happened, stamped with an id and the time in milliseconds.")
      .def(
          "__init__",
          [](PyEvent* self, nb::handle event_type, nb::handle data) {
            // The type is checked before the data is converted, so a wrong `event_type` is
            // reported first.
            const ev::EventType t = type_arg(event_type, "event_type");
            // With `data` omitted the event is built by `make` with no data. Otherwise the data is
            // converted to JSON and attached with `with_data`.
            if (args::given(data)) {
              new (self) PyEvent{ev::Event::with_data(t, py_to_json(data))};
            } else {
              new (self) PyEvent{ev::Event::make(t)};
            }
          },
          "event_type"_arg, "data"_arg = nb::none())
      .def_static(
          "custom",
          [](nb::handle name, nb::handle data) {
            // The name is converted before the data, giving a fixed error order regardless of
            // argument-evaluation order.
            std::string n = args::str(name, "name");
            return PyEvent{ev::Event::custom(std::move(n), py_to_json(data))};
          },
          "name"_arg, "data"_arg, "A custom event; the name is kept apart from the data.")
      .def_static(
          "agent_start", [](nb::handle agent_id) { return PyEvent{ev::Event::agent_start(args::str(agent_id, "agent_id"))}; },
          "agent_id"_arg)
      .def_static(
          "agent_end",
          [](nb::handle agent_id, nb::handle result) {
            std::string id = args::str(agent_id, "agent_id");
            return PyEvent{ev::Event::agent_end(std::move(id), py_to_json(result))};
          },
          "agent_id"_arg, "result"_arg)
      .def_static(
          "tool_call",
          [](nb::handle tool_name, nb::handle arguments) {
            // Unlike `tool_result`, the arguments must be a str and are passed through unparsed.
            std::string tool = args::str(tool_name, "tool_name");
            return PyEvent{ev::Event::tool_call(std::move(tool), args::str(arguments, "arguments"))};
          },
          "tool_name"_arg, "arguments"_arg, "A tool call; the arguments text is kept as text, not parsed.")
      .def_static(
          "tool_result",
          [](nb::handle tool_name, nb::handle result) {
            std::string tool = args::str(tool_name, "tool_name");
            return PyEvent{ev::Event::tool_result(std::move(tool), py_to_json(result))};
          },
          "tool_name"_arg, "result"_arg)
      .def_static(
          "tool_error",
          [](nb::handle tool_name, nb::handle error_msg) {
            std::string tool = args::str(tool_name, "tool_name");
            return PyEvent{ev::Event::tool_error(std::move(tool), args::str(error_msg, "error_msg"))};
          },
          "tool_name"_arg, "error_msg"_arg)
      .def_prop_ro("event_type", [](const PyEvent& e) { return PyEventType{e.v.event_type}; })
      .def_prop_ro("timestamp", [](const PyEvent& e) { return nb::int_(e.v.timestamp); })
      .def_prop_ro("correlation_id",
                   [](const PyEvent& e) -> nb::object {
                     return e.v.correlation_id ? nb::object(to_py_str(*e.v.correlation_id)) : nb::none();
                   })
      .def_prop_ro("data", [](const PyEvent& e) { return data_to_py(e.v.data); })
      .def("__repr__", [](const PyEvent& e) {
        return std::string("Event(type=") + ev::event_type_text(e.v.event_type) + ", timestamp=" + std::to_string(e.v.timestamp) + ")";
      });

  // Publishing and subscribing are `const` on the handle; the core bus does its own
  // synchronisation.
  auto bus = record_class<PyEventBus>(m, "EventBus", "Fans published events out to its receivers over bounded broadcast channels.")
      .def(nb::init<>())
      .def_static(
          "with_capacity",
          [](nb::handle capacity) {
            const std::uint64_t cap = args::u64(capacity, "capacity");
            // Guards the narrowing to size_t. Where size_t is 32 bits, a capacity of 2**32 raises
            // OverflowError here instead of wrapping to 0.
            if (cap > SIZE_MAX) raise(PyExc_OverflowError, "argument 'capacity': int too big to convert");
            auto bus = ev::EventBus::with_capacity(static_cast<std::size_t>(cap));
            // A capacity the core rejects comes back as an error and is raised as ValueError
            // carrying the core's message.
            if (!bus) raise(PyExc_ValueError, bus.error());
            return PyEventBus{std::move(bus).value()};
          },
          "capacity"_arg, "A bus whose channels buffer at most `capacity` events per receiver (at least 1).")
      .def(
          "publish", [](const PyEventBus& b, nb::handle event) { b.v.publish(args::instance<PyEvent>(event, "event", "Event").v); },
          "event"_arg, "Sends a copy of the event to every receiver; with none attached it is dropped.")
      .def(
          "publish_batch", [](const PyEventBus& b, nb::handle events) { b.v.publish_batch(event_list(events, "events")); },
          "events"_arg, "Publishes each event in order; a list with a non-Event element publishes nothing.")
      .def("subscriber_count", [](const PyEventBus& b) { return b.v.subscriber_count(); },
           "The number of receivers of every event.")
      .def(
          "subscribe",
          [](const PyEventBus& b, nb::handle event_type) {
            // With an event type, the receiver gets only events of that type; with none or None,
            // it gets every event.
            if (args::given(event_type)) return PyEventReceiver{b.v.subscribe(type_arg(event_type, "event_type"))};
            return PyEventReceiver{b.v.subscribe()};
          },
          "event_type"_arg = nb::none(),
          "A receiver of the events published from now on: all of them, or those of `event_type`.")
      .def("__repr__", [](const PyEventBus& b) {
        return "EventBus(capacity=" + std::to_string(b.v.capacity()) + ", subscribers=" + std::to_string(b.v.subscriber_count()) + ")";
      });

  // Nested in EventBus: the module's own namespace holds exactly its fixed list of names.
  record_class<PyEventReceiver>(bus, "Receiver",
                                "The receiving end of an EventBus subscription. Made by EventBus.subscribe.")
      .def(
          "recv",
          [](const PyEventReceiver& r) { return bridge::spawn(r.v.recv(), &received_to_py); },
          "Resolves to the next event; raises RuntimeError once the bus is gone and nothing is left.")
      .def("__aiter__", [](nb::handle self) { return nb::borrow(self); })
      .def(
          "__anext__", [](const PyEventReceiver& r) { return bridge::spawn(r.v.recv(), &next_to_py); },
          "Like recv(), but raises StopAsyncIteration once the bus is gone and nothing is left.")
      .def(
          "try_recv",
          [](const PyEventReceiver& r) -> nb::object {
            // Three outcomes: a buffered event becomes an Event, a closed and drained bus raises
            // RuntimeError, and otherwise None means nothing has arrived yet.
            ev::Received got = r.v.try_recv();
            if (got.event) return nb::cast(PyEvent{std::move(*got.event)});
            if (got.closed) raise_runtime_error(kClosed);
            return nb::none();
          },
          "The next buffered event, or None when there is none yet.")
      .def_prop_ro("missed", [](const PyEventReceiver& r) { return nb::int_(r.v.missed()); },
                   "Events skipped because this receiver fell more than the capacity behind.")
      .def("__repr__", [](const PyEventReceiver& r) {
        // Both counts come from the core receiver at the moment of the call.
        return "EventBus.Receiver(pending=" + std::to_string(r.v.pending()) + ", missed=" + std::to_string(r.v.missed()) + ")";
      });
}

}  // namespace corvane::py
