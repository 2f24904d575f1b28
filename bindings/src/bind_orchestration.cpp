// Python classes of the orchestration subsystem: sessions and the session store.
#include <optional>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "async_bridge.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/orchestration/session.hpp"
#include "corvane/orchestration/types.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using orchestration::Session;
using orchestration::SessionMessage;

// Immutable from Python.
struct PySessionMessage {
  // The wrapped message. Python gets only static constructors and read-only properties, so it is
  // never changed after creation and carries no borrow flag.
  SessionMessage v;
};

// A mutable session shared with Python. The reads take a shared guard on borrow, while add_message
// and clear_history take an exclusive one; each guard lasts for one call.
struct PySession {
  Session v;
  BorrowFlag borrow;
};

// A handle to a shared table; no method changes the handle itself.
struct PySessionStore {
  // Store operations return awaitables through bridge::spawn. with_default_ttl_secs builds a
  // second wrapper rather than changing this one.
  orchestration::SessionStore v;
};

// Completion converter for create: it moves the finished session into a new Python object with a
// fresh, default borrow flag.
nb::object session_to_py(Session s) { return nb::cast(PySession{std::move(s), {}}); }
// Used by both get and remove. An empty optional becomes None; otherwise the session is wrapped as
// in session_to_py.
nb::object opt_session_to_py(std::optional<Session> s) { return s ? session_to_py(std::move(*s)) : nb::none(); }

// Builds a message of the given role with no agent. The content is converted with args::str under
// the argument name content.
PySessionMessage message(const char* role, nb::handle content) {
  return PySessionMessage{SessionMessage::make(role, args::str(content, "content"))};
}

}  // namespace

void register_sessions(nb::module_& m) {
  record_class<PySessionMessage>(m, "SessionMessage", "One message of a session's history.")
      .def_static("user", [](nb::handle content) { return message("user", content); }, "content"_arg)
      .def_static("system", [](nb::handle content) { return message("system", content); }, "content"_arg)
      .def_static(
          "assistant",
          [](nb::handle content, nb::handle agent) {
            PySessionMessage msg = message("assistant", content);
            // The agent is set after make, so only assistant messages can carry one; user and
            // system messages report agent as None.
            msg.v.agent = args::opt_str(agent, "agent");
            return msg;
          },
          "content"_arg, "agent"_arg = nb::none())
      .def_prop_ro("role", [](const PySessionMessage& s) { return to_py_str(s.v.role); })
      .def_prop_ro("content", [](const PySessionMessage& s) { return to_py_str(s.v.content); })
      .def_prop_ro("agent",
                   [](const PySessionMessage& s) -> nb::object { return s.v.agent ? nb::object(to_py_str(*s.v.agent)) : nb::none(); })
      .def("__repr__", [](const PySessionMessage& s) {
        // Only the content is shortened by truncate_str, so a long message still shows its full
        // role.
        return "SessionMessage(role=" + single_quoted(s.v.role) + ", content=" + single_quoted(text::truncate_str(s.v.content)) + ")";
      });

  // Constructed in place over nanobind's storage for self, with an empty borrow flag; the id is
  // converted as a str.
  record_class<PySession>(m, "Session", "The state of one conversation: its id and message history.")
      .def(
          "__init__", [](PySession* self, nb::handle id) { new (self) PySession{Session::make(args::str(id, "id")), {}}; },
          "id"_arg)
      .def_prop_ro("id",
                   [](const PySession& s) {
                     auto g = s.borrow.shared();
                     return to_py_str(s.v.id);
                   })
      .def(
          "add_message",
          [](PySession& s, nb::handle message) {
            // The exclusive guard is taken before the message argument is checked. If the check
            // raises, the guard is released as the lambda unwinds.
            auto g = s.borrow.exclusive();
            s.v.add_message(args::instance<PySessionMessage>(message, "message", "SessionMessage").v);
          },
          "message"_arg, "Appends a copy of the message and marks the session active now.")
      .def(
          "get_history",
          [](const PySession& s) {
            auto g = s.borrow.shared();
            nb::list out;
            // Each message is copied into its own wrapper, so the returned list does not follow
            // later add_message or clear_history calls.
            for (const auto& msg : s.v.history) out.append(nb::cast(PySessionMessage{msg}));
            return out;
          },
          "Copies of the history's messages, oldest first.")
      .def(
          "clear_history",
          [](PySession& s) {
            auto g = s.borrow.exclusive();
            s.v.history.clear();
          },
          "Empties the history; the last-active time is kept.")
      .def(
          "is_expired",
          [](const PySession& s) {
            auto g = s.borrow.shared();
            return s.v.is_expired();
          },
          "True when the session has an expiry time and it has been reached.")
      .def("__repr__", [](const PySession& s) {
        auto g = s.borrow.shared();
        return "Session(id=" + single_quoted(s.v.id) + ", messages=" + std::to_string(s.v.history.size()) + ")";
      });

  record_class<PySessionStore>(m, "SessionStore",
                             "An in-memory table of sessions shared between tasks; its operations are awaitables.")
      .def(nb::init<>())
      .def(
          "with_default_ttl_secs",
          [](const PySessionStore& s, nb::handle secs) {
            // Returns a new wrapper, and this store keeps its own default TTL. secs is converted
            // by args::i64 before the call.
            return PySessionStore{s.v.with_default_ttl(args::i64(secs, "secs"))};
          },
          "secs"_arg, "A store sharing this store's table whose new sessions expire `secs` seconds after creation.")
      .def(
          "create",
          [](const PySessionStore& s, nb::handle id) {
            // The id is converted before spawning, so a wrong argument type raises when the method
            // is called rather than when it is awaited. session_to_py runs on the result.
            return bridge::spawn(s.v.create(args::str(id, "id")), &session_to_py);
          },
          "id"_arg, "Creates (or replaces) the session `id`; resolves to the new Session.")
      .def(
          "get",
          [](const PySessionStore& s, nb::handle id) { return bridge::spawn(s.v.get(args::str(id, "id")), &opt_session_to_py); },
          "id"_arg, "Resolves to a copy of the session `id`, or None.")
      .def(
          "update",
          [](const PySessionStore& s, nb::handle session) {
            // The session is copied now, so changes made to the Python Session after update is
            // called do not reach the stored copy.
            Session copy = args::instance<PySession>(session, "session", "Session").v;
            // update yields no value of its own, so the converter takes no argument and resolves
            // to None.
            return bridge::spawn(s.v.update(std::move(copy)), [] { return nb::none(); });
          },
          "session"_arg, "Stores a copy of the session under its id; resolves to None.")
      .def(
          "remove",
          [](const PySessionStore& s, nb::handle id) {
            return bridge::spawn(s.v.remove(args::str(id, "id")), &opt_session_to_py);
          },
          "id"_arg, "Removes the session `id`; resolves to it, or None.")
      .def(
          "count",
          [](const PySessionStore& s) {
            // The count is wrapped as a Python int once the awaitable completes.
            return bridge::spawn(s.v.count(), [](std::size_t n) { return nb::int_(n); });
          },
          "Resolves to the number of stored sessions, expired ones included.")
      .def(
          "cleanup_expired",
          [](const PySessionStore& s) {
            return bridge::spawn(s.v.cleanup_expired(), [](std::size_t n) { return nb::int_(n); });
          },
          "Removes the expired sessions; resolves to how many were removed.")
      .def("__repr__", [](const PySessionStore&) { return std::string("SessionStore()"); });
}

}  // namespace corvane::py
