// Registration group 13: intent routing.
#include <cmath>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "bind_routing.hpp"
#include "convert.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using orchestration::Intent;
using orchestration::IntentRoute;
using orchestration::IntentRouter;

// Every builder step returns a new object: no method changes its object, so no
// borrow flag is needed.
struct PyIntent { Intent v; };
// Every route builder method copies this wrapper and changes the copy, so a route object already
// held in Python keeps its old keywords, patterns and priority.
struct PyIntentRoute { IntentRoute v; };
struct PyIntentRouter { IntentRouter v; };
// Holds no state. It only gives the static CommonIntents factory methods a class to live on.
struct PyCommonIntents {};

// A confidence is a 32-bit float within [0, 1]. NaN has no place in that range and
// would make every later comparison false, so it is refused rather than stored.
float confidence_arg(nb::handle h, const char* name) {
  // Converts the argument to a 32-bit float first, then checks it for NaN. For example,
  // float('nan') reaches the check below and raises ValueError, while 1.5 passes on to the caller.
  const float c = args::f32(h, name);
  if (std::isnan(c)) raise(PyExc_ValueError, std::string("argument '") + name + "': confidence must not be NaN");
  return c;
}

// Shows only the agent and the patterns. Every pattern after the first is preceded by ", ". For
// example, two patterns give "IntentRoute(agent=..., patterns=[p1, p2])", and an empty list gives
// "patterns=[]".
std::string route_repr(const IntentRoute& r) {
  std::string out = "IntentRoute(agent=" + single_quoted(r.agent) + ", patterns=[";
  for (std::size_t i = 0; i < r.patterns.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(r.patterns[i]);
  }
  out += "])";
  return out;
}

// Any factory callable with the std::string that args::str returns fits here. The factory is
// captured by value, so the lambda keeps it for the life of the class.
template <class F>
void add_common(nb::class_<PyCommonIntents>& cls, const char* name, F make, const char* doc) {
  // Converts the agent to a string, runs the factory and wraps the route it returns.
  cls.def_static(
      name, [make](nb::handle agent) { return PyIntentRoute{make(args::str(agent, "agent"))}; }, "agent"_arg, doc);
}

}  // namespace

void register_intent_routing(nb::module_& m) {
  record_class<PyIntent>(m, "Intent",
                         "A named intent found in an input, with a confidence in [0, 1]. The builder methods "
                         "return new intents.")
      .def(
          "__init__",
          [](PyIntent* self, nb::handle name, nb::handle input) {
            // The name is converted into a local first because C++ leaves the order of argument
            // evaluation unspecified. This way a bad name is always reported before a bad input.
            std::string n = args::str(name, "name");
            new (self) PyIntent{Intent::make(std::move(n), args::str(input, "input"))};
          },
          "name"_arg, "input"_arg)
      .def(
          "confidence",
          [](const PyIntent& self, nb::handle c) {
            // NaN is refused before with_confidence runs. Every other float is passed on, and the
            // result is a new intent.
            return PyIntent{self.v.with_confidence(confidence_arg(c, "confidence"))};
          },
          "confidence"_arg, "A new intent with the confidence clamped to [0, 1] (ValueError for NaN).")
      .def(
          "metadata",
          [](const PyIntent& self, nb::handle key, nb::handle value) {
            // The key is pulled out first for the same reason as the name in __init__: a bad key
            // is reported before a bad value.
            std::string k = args::str(key, "key");
            return PyIntent{self.v.with_metadata(std::move(k), args::str(value, "value"))};
          },
          "key"_arg, "value"_arg, "A new intent with one metadata entry set.")
      .def_prop_ro("name", [](const PyIntent& self) { return to_py_str(self.v.name); })
      .def_prop_ro("input", [](const PyIntent& self) { return to_py_str(self.v.input); })
      .def_prop_ro("confidence_score", [](const PyIntent& self) { return static_cast<double>(self.v.confidence); })
      .def("__repr__", [](const PyIntent& self) { return self.v.repr(); });

  record_class<PyIntentRoute>(m, "IntentRoute",
                              "A route to an agent: patterns (matched against intent names), keywords (matched "
                              "against inputs) and a priority. The builder methods return new routes.")
      .def(
          "__init__",
          [](PyIntentRoute* self, nb::handle agent) {
            new (self) PyIntentRoute{IntentRoute::make(args::str(agent, "agent"))};
          },
          "agent"_arg)
      .def(
          "keyword",
          [](const PyIntentRoute& self, nb::handle k) {
            // The route is copied first, and only the copy gets the keyword appended.
            PyIntentRoute out{self.v};
            out.v.keywords.push_back(args::str(k, "keyword"));
            return out;
          },
          "keyword"_arg, "A new route with the keyword appended.")
      .def(
          "keywords",
          [](const PyIntentRoute& self, nb::handle ks) {
            // The whole list is converted before the route is copied. A bad element therefore
            // raises before any copy is made.
            auto list = args::str_list(ks, "keywords");
            PyIntentRoute out{self.v};
            out.v.keywords.insert(out.v.keywords.end(), list.begin(), list.end());
            return out;
          },
          "keywords"_arg, "A new route with the keywords appended (earlier keywords are kept).")
      .def(
          "pattern",
          [](const PyIntentRoute& self, nb::handle p) {
            PyIntentRoute out{self.v};
            out.v.patterns.push_back(args::str(p, "pattern"));
            return out;
          },
          "pattern"_arg, "A new route with the pattern appended.")
      .def(
          "patterns",
          [](const PyIntentRoute& self, nb::handle ps) {
            auto list = args::str_list(ps, "patterns");
            PyIntentRoute out{self.v};
            out.v.patterns.insert(out.v.patterns.end(), list.begin(), list.end());
            return out;
          },
          "patterns"_arg, "A new route with the patterns appended (earlier patterns are kept).")
      .def(
          "priority",
          [](const PyIntentRoute& self, nb::handle p) {
            // The value is read as a 64-bit integer and then checked against the 32-bit range. For
            // example, 2**31 (2147483648) exceeds INT32_MAX and raises OverflowError, while -2**31
            // is accepted.
            const std::int64_t n = args::i64(p, "priority");
            if (n < INT32_MIN || n > INT32_MAX) {
              raise(PyExc_OverflowError, "argument 'priority': int out of the signed 32-bit range");
            }
            PyIntentRoute out{self.v};
            // After the range check, the narrowing cast keeps the exact value.
            out.v.priority = static_cast<std::int32_t>(n);
            return out;
          },
          "priority"_arg, "A new route with the priority replaced (higher wins).")
      .def_prop_ro("agent", [](const PyIntentRoute& self) { return to_py_str(self.v.agent); })
      .def("__repr__", [](const PyIntentRoute& self) { return route_repr(self.v); });

  // The class object is kept so the five static factory methods below can be attached to it.
  auto common = record_class<PyCommonIntents>(m, "CommonIntents", "Ready-made routes for common kinds of input.");
  add_common(common, "code", orchestration::common::code, "A route for programming requests.");
  add_common(common, "task", orchestration::common::task, "A route for requests to do something.");
  add_common(common, "search", orchestration::common::search, "A route for searches.");
  add_common(common, "greeting", orchestration::common::greeting, "A route for greetings.");
  add_common(common, "question", orchestration::common::question, "A route for questions.");

  // A router can be built with no arguments and is then grown through the builder methods.
  record_class<PyIntentRouter>(m, "IntentRouter",
                               "Routes inputs to agents by word matching. The builder methods return new routers.")
      .def(nb::init<>())
      .def(
          "route",
          [](const PyIntentRouter& self, nb::handle r) {
            PyIntentRouter out{self.v};
            // The route's value is copied out of its Python wrapper into the new router's list.
            // The router then holds its own route, separate from the Python object.
            out.v.routes.push_back(args::instance<PyIntentRoute>(r, "route", "IntentRoute").v);
            return out;
          },
          "route"_arg, "A new router with a copy of the route appended.")
      .def(
          "default_agent",
          [](const PyIntentRouter& self, nb::handle a) {
            PyIntentRouter out{self.v};
            // Replaces any earlier default agent in the copy.
            out.v.default_agent = args::str(a, "agent");
            return out;
          },
          "agent"_arg, "A new router that sends inputs no route takes to this agent.")
      .def(
          "min_confidence",
          [](const PyIntentRouter& self, nb::handle c) {
            // Uses the same NaN refusal as Intent.confidence, then hands the float to
            // with_min_confidence.
            return PyIntentRouter{self.v.with_min_confidence(confidence_arg(c, "confidence"))};
          },
          "confidence"_arg, "A new router with the minimum route score clamped to [0, 1] (ValueError for NaN).")
      .def(
          "classify_and_route",
          [](const PyIntentRouter& self, nb::handle input) -> nb::object {
            // Returns an empty result when nothing takes the input. That case becomes Python None
            // below.
            auto d = self.v.classify_and_route(args::str(input, "input"));
            // The decision is moved into its wrapper instead of copied.
            return d ? nb::cast(PyRoutingDecision{std::move(*d)}) : nb::none();
          },
          "input"_arg, "Classifies the input by word matching and routes the intent; None when nothing takes it.")
      .def("__repr__", [](const PyIntentRouter&) { return "IntentRouter()"; });

  // This registration defines no __init__. Python gets these objects from classify_and_route.
  record_class<PyRoutingDecision>(m, "RoutingDecision",
                                  "The agent chosen for an input, its score and the other qualifying agents.")
      .def_prop_ro("agent", [](const PyRoutingDecision& self) { return to_py_str(self.v.agent); })
      .def_prop_ro("confidence", [](const PyRoutingDecision& self) { return static_cast<double>(self.v.confidence); })
      .def_prop_ro("alternatives",
                   [](const PyRoutingDecision& self) {
                     nb::list out;
                     // Keeps the stored order of the (agent, score) pairs.
                     for (const auto& [agent, score] : self.v.alternatives) {
                       // Widens each float score to a double for Python.
                       out.append(nb::make_tuple(to_py_str(agent), static_cast<double>(score)));
                     }
                     return out;
                   },
                   "The other qualifying (agent, score) pairs, best first.")
      .def("__repr__", [](const PyRoutingDecision& self) { return self.v.repr(); });
}

}  // namespace corvane::py
