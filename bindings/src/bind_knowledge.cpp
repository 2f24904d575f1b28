// Registration group 8: the knowledge records and LocalKnowledgeBackend.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "async_bridge.hpp"
#include "convert.hpp"
#include "corvane/knowledge/local.hpp"
#include "corvane/runtime/runtime.hpp"
#include "corvane/text/unicode.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using knowledge::Document;
using knowledge::KnowledgeResult;

// The records are immutable from Python (builders return new objects), so none of
// them needs a borrow flag; the backend is a handle to an internally locked table.
struct PyDocument {
  // The core document. Every property below returns a converted copy of one of its fields.
  Document v;
};
struct PySearchOptions {
  knowledge::SearchOptions v;
};
struct PyListOptions {
  knowledge::ListOptions v;
};
struct PySearchResult {
  knowledge::SearchResult v;
};
struct PyKnowledgeStats {
  knowledge::KnowledgeStats v;
};

// The backend's own runtime, one worker thread: the operations never wait on
// anything but the table's lock, so more threads would only cost memory. A forked
// child inherits the object but not the thread; it starts a runtime of its own and
// abandons the parent's (joining a thread that does not exist in the child would
// hang).
class PrivateRuntime {
 public:
  // Starts the runtime at once. A creation error leaves start() through raise_runtime_error, so
  // the constructor fails as well.
  PrivateRuntime() { start(); }
  // The defaulted move leaves rt_ null in the moved-from object, and the rt_ && test in the
  // destructor then skips it.
  PrivateRuntime(PrivateRuntime&&) noexcept = default;
  PrivateRuntime& operator=(PrivateRuntime&&) noexcept = default;
  ~PrivateRuntime() {
    // In a forked child the pointer is released without deleting, so the parent's Runtime
    // destructor never runs there. In the creating process, unique_ptr destroys the runtime
    // normally.
    if (rt_ && pid_ != getpid()) (void)rt_.release();
  }
  asio::any_io_executor executor() {
    // Fork is detected lazily on each call. Suppose the parent has pid 100 and its child 101: the
    // child's first call sees 100 != 101, drops the inherited pointer and starts its own runtime.
    if (pid_ != getpid()) {
      (void)rt_.release();
      start();
    }
    // rt_ is non-null here, since start() either assigns it or raises.
    return rt_->executor();
  }

 private:
  void start() {
    // One worker thread, named "corvane-kb".
    auto created = runtime::Runtime::create(1, "corvane-kb");
    if (!created) raise_runtime_error(created.error());
    rt_ = std::move(created).value();
    // pid_ is recorded only after a successful creation. If creation fails in a child, pid_ keeps
    // the parent's value and the next executor() call tries again.
    pid_ = getpid();
  }
  std::unique_ptr<runtime::Runtime> rt_;
  pid_t pid_ = 0;
};

// Members are destroyed in reverse order, so v is destroyed before rt's runtime.
struct PyKnowledgeBackend {
  PrivateRuntime rt;
  knowledge::LocalKnowledgeBackend v;
};

// Result is not default-constructible, which a coroutine's completion needs.
template <class T>
asio::awaitable<std::optional<KnowledgeResult<T>>> boxed(asio::awaitable<KnowledgeResult<T>> op) {
  // The co_await result converts into an engaged optional.
  co_return co_await std::move(op);
}

// Runs one operation to completion on the backend's runtime, the interpreter lock
// released meanwhile; an error becomes RuntimeError with its display text.
template <class T>
T run(PyKnowledgeBackend& b, asio::awaitable<KnowledgeResult<T>> op) {
  // b.rt.executor() may first start a fresh runtime after a fork. boxed only co_returns engaged
  // optionals, so r is dereferenced without a check.
  std::optional<KnowledgeResult<T>> r = bridge::block_on(b.rt.executor(), boxed(std::move(op)));
  if (!r->ok()) raise_brask_error(r->error());
  // Moves the value out of the result instead of copying it.
  return std::move(*r).value();
}

// Optional timestamps come out as a Python int or None.
nb::object opt_u64_to_py(const std::optional<std::uint64_t>& v) { return v ? nb::object(nb::int_(*v)) : nb::none(); }
nb::object opt_str_to_py(const std::optional<std::string>& v) { return v ? nb::object(to_py_str(*v)) : nb::none(); }

std::vector<Document> documents(nb::handle h, const char* name) {
  // Each list element must be a Document, and its core value is copied into the vector.
  // args::list_of supplies the name n that is used for each element.
  return args::list_of(h, name, [](nb::handle d, const char* n) { return args::instance<PyDocument>(d, n, "Document").v; });
}

// Takes the vector by value so that each document can be moved into its wrapper rather than
// copied.
nb::list documents_to_py(std::vector<Document> docs) {
  nb::list out;
  for (auto& d : docs) out.append(nb::cast(PyDocument{std::move(d)}));
  return out;
}

// The first `n` characters (code points) of s.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // pos is a byte offset, and decode_utf8 is relied on to advance it past one code point. For
  // "héllo" with n = 2, 'h' takes 1 byte and 'é' takes 2, so pos = 3 and the result is "hé". n = 0
  // gives "".
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) (void)text::decode_utf8(s, pos);
  return s.substr(0, pos);
}

std::string three_decimals(float f) {
  // f != f holds only for NaN, which snprintf would otherwise print in its own spelling.
  if (f != f) return "NaN";
  char buf[64];
  // 0.5f prints as "0.500". The float is cast explicitly because varargs would promote it to
  // double anyway.
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(f));
  return buf;
}

// Reads an unsigned 64-bit integer and narrows it to size_t.
std::size_t count_arg(nb::handle h, const char* name) { return static_cast<std::size_t>(args::u64(h, name)); }

}  // namespace

void register_knowledge(nb::module_& m) {
  record_class<PyDocument>(m, "Document", "A text document of the knowledge store, with namespace and metadata.")
      .def(
          "__init__",
          [](PyDocument* self, nb::handle id, nb::handle content, nb::handle ns) {
            Document d;
            d.id = args::str(id, "id");
            d.content = args::str(content, "content");
            // None becomes an absent namespace. Metadata starts empty and both timestamps start
            // unset.
            d.namespace_ = args::opt_str(ns, "namespace");
            new (self) PyDocument{std::move(d)};
          },
          "id"_arg, "content"_arg, "namespace"_arg = nb::none())
      .def_prop_ro("id", [](const PyDocument& s) { return to_py_str(s.v.id); })
      .def_prop_ro("content", [](const PyDocument& s) { return to_py_str(s.v.content); })
      .def_prop_ro("namespace", [](const PyDocument& s) { return opt_str_to_py(s.v.namespace_); })
      .def_prop_ro("metadata", [](const PyDocument& s) { return metadata_map_to_py(s.v.metadata); })
      .def_prop_ro("created_at", [](const PyDocument& s) { return opt_u64_to_py(s.v.created_at); })
      .def_prop_ro("updated_at", [](const PyDocument& s) { return opt_u64_to_py(s.v.updated_at); })
      .def(
          "with_metadata",
          [](const PyDocument& s, nb::handle key, nb::handle value) {
            // Key and value are converted before the copy is made, so a conversion error raises
            // without building anything.
            std::string k = args::str(key, "key");
            json::Value v = py_to_json(value);
            PyDocument out{s.v};
            // insert_or_assign replaces an existing entry with the same key instead of keeping
            // both.
            out.v.metadata.insert_or_assign(std::move(k), std::move(v));
            return out;
          },
          "key"_arg, "value"_arg, "A copy with the metadata entry `key` set to the JSON form of `value`.")
      .def("__repr__", [](const PyDocument& s) {
        // The namespace shows as Some("…"), quoted by debug_quoted, or as the bare word None.
        const std::string ns = s.v.namespace_ ? "Some(" + debug_quoted(*s.v.namespace_) + ")" : std::string("None");
        // The content is cut to its first 30 code points and always ends in "...", even when it is
        // shorter: "hi" gives 'hi...'.
        return "Document(id=" + single_quoted(s.v.id) + ", content=" +
               single_quoted(std::string(first_chars(s.v.content, 30)) + "...") + ", namespace=" + ns + ")";
      });

  record_class<PySearchResult>(m, "SearchResult", "One hit of a knowledge search.")
      .def_prop_ro("document", [](const PySearchResult& s) { return PyDocument{s.v.document}; })
      .def_prop_ro("score", [](const PySearchResult& s) { return static_cast<double>(s.v.score); })
      .def_prop_ro("highlights",
                   [](const PySearchResult& s) {
                     nb::list out;
                     for (const auto& h : s.v.highlights) out.append(to_py_str(h));
                     return out;
                   })
      .def("__repr__", [](const PySearchResult& s) {
        // The score is shown rounded to three decimals, e.g. 0.5 as 0.500.
        return "SearchResult(doc_id=" + single_quoted(s.v.document.id) + ", score=" + three_decimals(s.v.score) + ")";
      });

  record_class<PySearchOptions>(m, "SearchOptions", "Options of a knowledge search; each builder returns a new object.")
      .def(nb::init<>())
      .def(
          "limit",
          [](const PySearchOptions& s, nb::handle limit) {
            // Every builder copies the receiver, changes one field and returns the copy, so an
            // options object can be reused as a base.
            PySearchOptions o{s.v};
            o.v.limit = count_arg(limit, "limit");
            return o;
          },
          "limit"_arg, "At most `limit` results.")
      .def(
          "namespace",
          [](const PySearchOptions& s, nb::handle ns) {
            PySearchOptions o{s.v};
            o.v.namespace_ = args::str(ns, "namespace");
            return o;
          },
          "namespace"_arg, "Only documents of this namespace.")
      .def(
          "min_score",
          [](const PySearchOptions& s, nb::handle score) {
            PySearchOptions o{s.v};
            // The score is converted to a 32-bit float, matching the core field.
            o.v.min_score = args::f32(score, "score");
            return o;
          },
          "score"_arg, "Keep documents scoring at least `score` (instead of above 0).")
      .def(
          "filter",
          [](const PySearchOptions& s, nb::handle key, nb::handle value) {
            std::string k = args::str(key, "key");
            json::Value v = py_to_json(value);
            PySearchOptions o{s.v};
            // A second filter on the same key replaces the first.
            o.v.filters.insert_or_assign(std::move(k), std::move(v));
            return o;
          },
          "key"_arg, "value"_arg, "Only documents whose metadata `key` equals the JSON form of `value`.")
      .def(
          "include_highlights",
          [](const PySearchOptions& s, nb::handle include) {
            PySearchOptions o{s.v};
            o.v.include_highlights = args::boolean(include, "include");
            return o;
          },
          "include"_arg, "Whether results carry the best-matching sentences.");

  record_class<PyListOptions>(m, "ListOptions", "Options of a knowledge listing; each builder returns a new object.")
      .def(nb::init<>())
      .def(
          "limit",
          [](const PyListOptions& s, nb::handle limit) {
            // limit, offset and namespace each copy the receiver in the same way as the
            // SearchOptions builders.
            PyListOptions o{s.v};
            o.v.limit = count_arg(limit, "limit");
            return o;
          },
          "limit"_arg)
      .def(
          "offset",
          [](const PyListOptions& s, nb::handle offset) {
            PyListOptions o{s.v};
            o.v.offset = count_arg(offset, "offset");
            return o;
          },
          "offset"_arg)
      .def(
          "namespace",
          [](const PyListOptions& s, nb::handle ns) {
            PyListOptions o{s.v};
            o.v.namespace_ = args::str(ns, "namespace");
            return o;
          },
          "namespace"_arg);

  // The counts are returned as the core values. namespaces is converted into a new list on each
  // access.
  record_class<PyKnowledgeStats>(m, "KnowledgeStats", "Counts of a knowledge store.")
      .def_prop_ro("document_count", [](const PyKnowledgeStats& s) { return s.v.document_count; })
      .def_prop_ro("namespace_count", [](const PyKnowledgeStats& s) { return s.v.namespace_count; })
      .def_prop_ro("namespaces",
                   [](const PyKnowledgeStats& s) {
                     nb::list out;
                     for (const auto& n : s.v.namespaces) out.append(to_py_str(n));
                     return out;
                   })
      .def("__repr__", [](const PyKnowledgeStats& s) {
        return "KnowledgeStats(documents=" + std::to_string(s.v.document_count) +
               ", namespaces=" + std::to_string(s.v.namespace_count) + ")";
      });

  record_class<PyKnowledgeBackend>(
      m, "LocalKnowledgeBackend",
      "An in-memory document store searched by word matching. Safe to share between threads; each call blocks "
      "until done, with the interpreter lock released.")
      .def("__init__", [](PyKnowledgeBackend* self) { new (self) PyKnowledgeBackend{PrivateRuntime(), {}}; })
      .def_static(
          "with_documents",
          [](nb::handle docs) {
            // The documents are converted before any runtime exists, so a bad element raises
            // without starting a thread.
            std::vector<Document> all = documents(docs, "documents");
            // Builds the backend directly; no operation goes through run here.
            return PyKnowledgeBackend{PrivateRuntime(), knowledge::LocalKnowledgeBackend::with_documents(std::move(all))};
          },
          "documents"_arg, "A backend holding the documents as they are (timestamps untouched).")
      .def(
          "upload",
          [](PyKnowledgeBackend& s, nb::handle docs) {
            // Converts the documents, then blocks in run until the upload finishes or raises.
            std::vector<std::string> ids = run(s, s.v.upload(documents(docs, "documents")));
            nb::list out;
            for (const auto& id : ids) out.append(to_py_str(id));
            return out;
          },
          "documents"_arg, "Stores the documents (replacing same ids), stamping their times; returns their ids.")
      .def(
          "get",
          [](PyKnowledgeBackend& s, nb::handle id) -> nb::object {
            auto d = run(s, s.v.get(args::str(id, "id")));
            // An empty optional, meaning no such id, becomes None.
            return d ? nb::cast(PyDocument{std::move(*d)}) : nb::none();
          },
          "id"_arg, "A copy of the document `id`, or None.")
      .def(
          "update",
          [](PyKnowledgeBackend& s, nb::handle document) {
            // The document is copied out of its wrapper, so the Python object keeps its own value.
            Document d = args::instance<PyDocument>(document, "document", "Document").v;
            return run(s, s.v.update(std::move(d)));
          },
          "document"_arg, "Replaces the stored document with the same id; False (and nothing stored) when none.")
      .def(
          "delete", [](PyKnowledgeBackend& s, nb::handle id) { return run(s, s.v.remove(args::str(id, "id"))); },
          "id"_arg, "Removes the document `id`; True if it was there.")
      .def(
          "search",
          [](PyKnowledgeBackend& s, nb::handle query, nb::handle options) {
            // Query and options are converted to owned copies before the operation is handed to
            // the runtime.
            std::string q = args::str(query, "query");
            knowledge::SearchOptions o = args::instance<PySearchOptions>(options, "options", "SearchOptions").v;
            auto results = run(s, s.v.search(std::move(q), std::move(o)));
            nb::list out;
            for (auto& r : results) out.append(nb::cast(PySearchResult{std::move(r)}));
            return out;
          },
          "query"_arg, "options"_arg, "Documents matching the query's words, best first.")
      .def(
          "list",
          [](PyKnowledgeBackend& s, nb::handle options) {
            knowledge::ListOptions o = args::instance<PyListOptions>(options, "options", "ListOptions").v;
            // The listed documents are moved into new Document wrappers.
            return documents_to_py(run(s, s.v.list(std::move(o))));
          },
          "options"_arg, "Documents sorted by id, after namespace, offset and limit.")
      .def(
          "clear",
          [](PyKnowledgeBackend& s, nb::handle ns) { return run(s, s.v.clear(args::opt_str(ns, "namespace"))); },
          "namespace"_arg = nb::none(), "Removes the documents of `namespace` (all without one); returns how many.")
      .def(
          "stats", [](PyKnowledgeBackend& s) { return PyKnowledgeStats{run(s, s.v.stats())}; },
          "Document count and the distinct namespaces.");
}

}  // namespace corvane::py
