// Registration group 18: managed and compacting conversations.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/conversation/compacting.hpp"
#include "corvane/conversation/config.hpp"
#include "corvane/conversation/managed.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
namespace cv = conversation;

// Wraps one strategy value and has no BorrowFlag, because nothing bound here changes a strategy
// after construction.
struct PySummarizationStrategy {
  cv::SummarizationStrategy v;
};
// Pairs the core config with a BorrowFlag. Every getter reads `v` under `borrow.shared()` and
// every setter writes it under `borrow.exclusive()`.
struct PyConversationConfig {
  cv::ConversationConfig v;
  BorrowFlag borrow;
};
// The same value-plus-BorrowFlag pairing as the config. Mutating methods take the exclusive borrow
// and readers take the shared one.
struct PyManagedConversation {
  cv::ManagedConversation v;
  BorrowFlag borrow;
};
// A compacting conversation behind a BorrowFlag. Appends and `compact` take it exclusively, while
// queries and repr take it shared.
struct PyCompactingConversation {
  cv::CompactingConversation v;
  BorrowFlag borrow;
};

// Builds one dict per message, keeping the core order. `content` becomes None when the message has
// no content, so a missing text stays distinct from an empty string. Callers hold a shared borrow
// for the whole walk.
nb::list messages_to_py(const std::vector<types::Message>& msgs) {
  nb::list out;
  for (const auto& m : msgs) {
    nb::dict d;
    d["role"] = to_py_str(m.role);
    d["content"] = m.content ? nb::object(to_py_str(*m.content)) : nb::none();
    out.append(d);
  }
  return out;
}

// Decimal text for the repr strings, e.g. 4096 becomes "4096".
std::string size_text(std::size_t n) { return std::to_string(n); }

// A settable property whose deletion is refused with the usual message; Python's own
// property would say "has no deleter", which is not this library's text.
template <class Get, class Set>
void settable(nb::handle cls, const char* name, Get get, Set set, const char* doc) {
  // Looks up the builtin `property` at each call, so the class attribute is an ordinary Python
  // property built from three bound functions.
  nb::object property = nb::module_::import_("builtins").attr("property");
  nb::object fget = nb::cpp_function(std::move(get));
  nb::object fset = nb::cpp_function(std::move(set), nb::arg("self"), "value"_arg);
  // The deleter ignores its argument and always raises AttributeError, so `del obj.field` fails
  // the same way for every field set up through this helper.
  nb::object fdel = nb::cpp_function([](nb::handle) { raise(PyExc_AttributeError, "can't delete attribute"); });
  nb::setattr(cls, name, property(fget, fset, fdel, doc));
}

// Takes a pointer to a size_t member so that one helper serves `max_tokens`, `target_tokens` and
// `preserve_recent`. The getter and setter capture only the member pointer and the field name.
void size_field(nb::handle cls, const char* name, std::size_t cv::ConversationConfig::*field, const char* doc) {
  settable(
      cls, name,
      [field](const PyConversationConfig& c) {
        auto g = c.borrow.shared();
        return nb::int_(c.v.*field);
      },
      [field, name](PyConversationConfig& c, nb::handle value) {
        // The value is converted and range-checked before the exclusive borrow is taken. A
        // rejected value therefore raises with the field unchanged and no guard held. The field
        // name appears in the error text.
        const std::uint64_t n = args::u64(value, name);
        auto g = c.borrow.exclusive();
        c.v.*field = static_cast<std::size_t>(n);
      },
      doc);
}

}  // namespace

void register_conversations(nb::module_& m) {
  auto strategy = record_class<PySummarizationStrategy>(m, "SummarizationStrategy",
                                           "How compaction treats dropped messages. Made only by the static constructors.");
  // Registers one static constructor per strategy. The strategy value is copied into each lambda
  // (`s = s`), so every constructor returns its own fixed strategy.
  for (auto [name, s] : {std::pair{"keep_recent", cv::SummarizationStrategy::KeepRecent},
                         std::pair{"summarize", cv::SummarizationStrategy::Summarize},
                         std::pair{"chunked_summary", cv::SummarizationStrategy::ChunkedSummary},
                         std::pair{"preserve_system", cv::SummarizationStrategy::PreserveSystem}}) {
    strategy.def_static(name, [s = s] { return PySummarizationStrategy{s}; });
  }
  // Shows the core's name for the strategy inside "SummarizationStrategy(...)".
  strategy.def("__repr__", [](const PySummarizationStrategy& s) { return std::string("SummarizationStrategy(") + cv::strategy_name(s.v) + ")"; });

  auto config = record_class<PyConversationConfig>(m, "ConversationConfig", "The token budget of a compacting conversation.");
  // A default-constructed config takes whatever defaults the core ConversationConfig gives its
  // fields.
  config.def(nb::init<>());
  size_field(config, "max_tokens", &cv::ConversationConfig::max_tokens, "Estimate above which compaction is needed.");
  size_field(config, "target_tokens", &cv::ConversationConfig::target_tokens, "Carried for callers; compaction does not use it.");
  size_field(config, "preserve_recent", &cv::ConversationConfig::preserve_recent, "Newest messages that compaction keeps.");
  // The strategy getter returns a fresh wrapper holding a copy of the value. Changing the config
  // later does not change a wrapper already handed out.
  settable(
      config, "strategy",
      [](const PyConversationConfig& c) {
        auto g = c.borrow.shared();
        return PySummarizationStrategy{c.v.strategy};
      },
      [](PyConversationConfig& c, nb::handle value) {
        // The argument must be a SummarizationStrategy instance; anything else raises before the
        // exclusive borrow is taken. Only the enum value is copied out.
        const auto s = args::instance<PySummarizationStrategy>(value, "value", "SummarizationStrategy").v;
        auto g = c.borrow.exclusive();
        c.v.strategy = s;
      },
      "What compaction keeps of the dropped messages.");
  // The repr shows the two token budgets only; `preserve_recent` and the strategy are left out.
  config.def("__repr__", [](const PyConversationConfig& c) {
    auto g = c.borrow.shared();
    return "ConversationConfig(max_tokens=" + size_text(c.v.max_tokens) + ", target_tokens=" + size_text(c.v.target_tokens) + ")";
  });

  record_class<PyManagedConversation>(m, "ManagedConversation", "A chat history with its system message kept apart.")
      .def(nb::init<>())
      .def(
          "set_system",
          [](PyManagedConversation& c, nb::handle content) {
            // The text is converted before the exclusive borrow. A non-str `content` raises
            // without touching the conversation, and the converted string is then moved in.
            std::string text = args::str(content, "content");
            auto g = c.borrow.exclusive();
            c.v.set_system(std::move(text));
          },
          "content"_arg, "Replaces the system message.")
      .def(
          "add_user_message",
          [](PyManagedConversation& c, nb::handle content) {
            std::string text = args::str(content, "content");
            auto g = c.borrow.exclusive();
            // Builds a user-role message from the moved text and appends it through the core
            // `add_message`.
            c.v.add_message(types::Message::user(std::move(text)));
          },
          "content"_arg, "Appends a user message.")
      .def(
          "add_assistant_message",
          [](PyManagedConversation& c, nb::handle content) {
            std::string text = args::str(content, "content");
            auto g = c.borrow.exclusive();
            c.v.add_message(types::Message::assistant(std::move(text)));
          },
          "content"_arg, "Appends an assistant message.")
      .def(
          "messages",
          [](const PyManagedConversation& c) {
            auto g = c.borrow.shared();
            // The core's message list is converted while the shared borrow is held, so no Python
            // call can change the conversation mid-walk.
            return messages_to_py(c.v.messages());
          },
          "Dicts with 'role' and 'content', the system message first.")
      .def(
          "estimated_tokens",
          [](const PyManagedConversation& c) {
            auto g = c.borrow.shared();
            // The estimate comes from the core and includes the system message; `len()` below does
            // not count it.
            return c.v.estimated_tokens();
          },
          "The token estimate of all messages, the system message included.")
      .def(
          "len",
          [](const PyManagedConversation& c) {
            auto g = c.borrow.shared();
            return c.v.len();
          },
          "The number of messages, the system message not counted.")
      .def(
          "is_empty",
          [](const PyManagedConversation& c) {
            auto g = c.borrow.shared();
            return c.v.is_empty();
          },
          "True when there is no message besides the system message.")
      .def(
          "clear",
          [](PyManagedConversation& c, nb::handle keep_system) {
            // Both an omitted argument and None fall back to false, so by default the system
            // message is dropped as well.
            const bool keep = args::opt_bool(keep_system, "keep_system").value_or(false);
            auto g = c.borrow.exclusive();
            c.v.clear(keep);
          },
          "keep_system"_arg = nb::none(), "Drops every message, and the system message unless keep_system is true.")
      .def("__repr__", [](const PyManagedConversation& c) {
        auto g = c.borrow.shared();
        return "ManagedConversation(messages=" + size_text(c.v.len()) + ", tokens=~" + size_text(c.v.estimated_tokens()) + ")";
      });

  record_class<PyCompactingConversation>(m, "CompactingConversation",
                                         "A conversation that drops its oldest messages to stay within a token budget.")
      .def(
          "__init__",
          [](PyCompactingConversation* self, nb::handle config) {
            // Starts from a default config. When one is given, it is copied under that object's
            // shared borrow, so later edits to the ConversationConfig object do not reach this
            // conversation.
            cv::ConversationConfig cfg;
            if (args::given(config)) {
              const auto& c = args::instance<PyConversationConfig>(config, "config", "ConversationConfig");
              auto g = c.borrow.shared();
              cfg = c.v;
            }
            // Constructs into the storage nanobind hands to `__init__`. The BorrowFlag is
            // value-initialised, so a fresh object starts unborrowed.
            new (self) PyCompactingConversation{cv::CompactingConversation(cfg), {}};
          },
          "config"_arg = nb::none())
      .def(
          "add_user",
          [](PyCompactingConversation& c, nb::handle content) {
            std::string text = args::str(content, "content");
            auto g = c.borrow.exclusive();
            // Appends through `conversation()`, the wrapped history, so nothing here checks the
            // budget. Callers must call `needs_compaction` and `compact` themselves.
            c.v.conversation().add_message(types::Message::user(std::move(text)));
          },
          "content"_arg, "Appends a user message (compaction is never automatic).")
      .def(
          "add_assistant",
          [](PyCompactingConversation& c, nb::handle content) {
            std::string text = args::str(content, "content");
            auto g = c.borrow.exclusive();
            c.v.conversation().add_message(types::Message::assistant(std::move(text)));
          },
          "content"_arg, "Appends an assistant message.")
      .def(
          "messages",
          [](const PyCompactingConversation& c) {
            auto g = c.borrow.shared();
            // The core `messages()` supplies the summaries as a leading system message when there
            // are any; this binding only converts them.
            return messages_to_py(c.v.messages());
          },
          "Dicts with 'role' and 'content': the summaries as a system message (when any), then the history.")
      .def(
          "token_count",
          [](const PyCompactingConversation& c) {
            auto g = c.borrow.shared();
            // Exposed as `token_count` but read from `estimated_tokens`, which covers the history
            // only.
            return c.v.estimated_tokens();
          },
          "The token estimate of the history (summaries not counted).")
      .def(
          "needs_compaction",
          [](const PyCompactingConversation& c) {
            auto g = c.borrow.shared();
            return c.v.needs_compaction();
          },
          "True when the estimate exceeds max_tokens.")
      .def(
          "compact",
          [](PyCompactingConversation& c) {
            // Runs the core compaction under the exclusive borrow. Whatever `compact()` returns is
            // discarded, so Python always gets None.
            auto g = c.borrow.exclusive();
            (void)c.v.compact();
          },
          "Drops the oldest messages beyond preserve_recent when over budget.")
      .def("__repr__", [](const PyCompactingConversation& c) {
        auto g = c.borrow.shared();
        // Both values are read under one shared borrow, so they describe the same state.
        return "CompactingConversation(tokens=~" + size_text(c.v.estimated_tokens()) +
               ", needs_compaction=" + (c.v.needs_compaction() ? "true" : "false") + ")";
      });
}

}  // namespace corvane::py
