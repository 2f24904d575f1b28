// Registration group 9: vector functions, EmbeddedDocument, VectorSearchResult and
// VectorIndex.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/rag/index.hpp"
#include "corvane/rag/vector.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using rag::EmbeddedDocument;

// Immutable from Python: with_metadata returns a new object.
struct PyEmbeddedDocument {
  // The wrapped document; with_metadata copies it into a new wrapper instead of changing it.
  EmbeddedDocument v;
};

// Holds one search hit; the document property builds a new EmbeddedDocument from it on each
// access.
struct PyVectorSearchResult {
  rag::VectorSearchResult v;
};

struct PyVectorIndex {
  rag::VectorIndex v;
  // Taken shared by the reading methods and exclusively by add, add_batch, remove and clear.
  BorrowFlag borrow;
};

// A one-dimensional C-contiguous buffer of float32 or float64 (numpy arrays, array
// module arrays, memoryviews) is read directly; nullopt for anything else, which then
// goes through the sequence protocol.
bool floats_from_buffer(PyObject* obj, std::vector<float>& out) {
  // A str is refused by the caller; bytes and bytearray also expose buffers but are kept off this
  // path, so their raw bytes are never read as floats.
  if (!PyObject_CheckBuffer(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) return false;
  Py_buffer view;
  // A failed request, such as a strided view, is not an error here: the exception is cleared and
  // the sequence path is tried instead.
  if (PyObject_GetBuffer(obj, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    return false;
  }
  bool ok = false;
  // With no format the buffer protocol means unsigned bytes, which the 'f'/'d' test below rejects.
  const char* f = view.format ? view.format : "B";
  // Native and little-endian prefixes are skipped; a '>' or '!' prefix leaves two characters, so
  // big-endian data fails the length test and takes the sequence path.
  if (*f == '@' || *f == '=' || *f == '<') ++f;
  // Only flat float buffers qualify: a 2-D array or an integer format returns false with out
  // untouched.
  if (view.ndim == 1 && std::strlen(f) == 1 && (*f == 'f' || *f == 'd')) {
    // Element count comes from the shape, else from bytes over item size: 12 bytes of float32 give
    // 3.
    const std::size_t n = static_cast<std::size_t>(view.shape ? view.shape[0] : view.len / view.itemsize);
    out.resize(n);
    // float32 with the expected width is copied bytewise; float64 is narrowed element by element
    // to the nearest float.
    if (*f == 'f' && view.itemsize == 4) {
      std::memcpy(out.data(), view.buf, n * sizeof(float));
      ok = true;
    } else if (*f == 'd' && view.itemsize == 8) {
      const double* d = static_cast<const double*>(view.buf);
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(d[i]);
      ok = true;
    }
  }
  // Released on every path once GetBuffer succeeded, rejected formats included.
  PyBuffer_Release(&view);
  return ok;
}

// A sequence of numbers -> 32-bit floats (each value rounded from its float form).
std::vector<float> floats(nb::handle h, const char* name) {
  PyObject* obj = h.ptr();
  // Checked first because a str is itself a sequence and would otherwise be split into characters.
  if (PyUnicode_Check(obj)) raise_type_error(std::string("argument '") + name + "': a str cannot be extracted to a list");
  std::vector<float> out;
  if (floats_from_buffer(obj, out)) return out;
  // hold must stay alive while items points into the sequence it owns.
  nb::object hold = args::sequence(h, name);
  PyObject* seq = hold.ptr();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  PyObject** items = PySequence_Fast_ITEMS(seq);
  out.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = items[i];
    double d;
    // Exact floats are read directly; int, float subclasses and other numbers go through
    // PyFloat_AsDouble, which may run their __float__ or __index__.
    if (PyFloat_CheckExact(item)) {
      d = PyFloat_AS_DOUBLE(item);
    } else if (PyUnicode_Check(item) || PyBytes_Check(item)) {
      raise_type_error(std::string("argument '") + name + "': " + conversion_message(item, "float"));
    } else {
      d = PyFloat_AsDouble(item);
      // -1.0 is also a valid value, so only a pending exception marks failure; it is re-raised
      // naming the argument.
      if (d == -1.0 && PyErr_Occurred()) reraise_for_argument(name);
    }
    // Narrowed to 32 bits: 1/3 is stored as 0.3333333432674408.
    out[static_cast<std::size_t>(i)] = static_cast<float>(d);
  }
  return out;
}

nb::list float_list(const std::vector<float>& v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) throw nb::python_error();
  // Owning the list before filling it means a failure on a later element frees it together with
  // the slots filled so far.
  nb::list out = nb::steal<nb::list>(list);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Each value is widened back to a Python float, so a stored 0.1 reads as 0.10000000149011612.
    PyObject* f = PyFloat_FromDouble(static_cast<double>(v[i]));
    if (!f) throw nb::python_error();
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return out;
}

std::vector<EmbeddedDocument> documents(nb::handle h, const char* name) {
  // Every element must be an EmbeddedDocument wrapper; the lambda returns the document by value,
  // so the vector does not refer to the wrappers.
  return args::list_of(h, name, [](nb::handle d, const char* n) {
    return args::instance<PyEmbeddedDocument>(d, n, "EmbeddedDocument").v;
  });
}

// "{:.3}": exactly three decimals.
std::string three_decimals(float f) {
  // f != f holds only for NaN, which printf would spell in lower case; infinities still print as
  // inf.
  if (f != f) return "NaN";
  char buf[64];
  // Rounded to three places: 0.87654 prints 0.877 and 1 prints 1.000.
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(f));
  return buf;
}

nb::list results_to_py(std::vector<rag::VectorSearchResult> results) {
  nb::list out;
  // The vector is taken by value so each result is moved, not copied, into its wrapper.
  for (auto& r : results) out.append(nb::cast(PyVectorSearchResult{std::move(r)}));
  return out;
}

}  // namespace

void register_vectors(nb::module_& m) {
  record_class<PyEmbeddedDocument>(m, "EmbeddedDocument", "A text with its embedding and metadata, as stored in a VectorIndex.")
      .def(
          "__init__",
          [](PyEmbeddedDocument* self, nb::handle id, nb::handle content, nb::handle embedding) {
            // Arguments are converted in the order id, content, embedding, so the first bad one is
            // the one reported.
            EmbeddedDocument d;
            d.id = args::str(id, "id");
            d.content = args::str(content, "content");
            d.embedding = floats(embedding, "embedding");
            // Placement new into the storage nanobind gives __init__; reached only after every
            // conversion succeeded.
            new (self) PyEmbeddedDocument{std::move(d)};
          },
          "id"_arg, "content"_arg, "embedding"_arg)
      .def_prop_ro("id", [](const PyEmbeddedDocument& s) { return to_py_str(s.v.id); })
      .def_prop_ro("content", [](const PyEmbeddedDocument& s) { return to_py_str(s.v.content); })
      .def_prop_ro("embedding", [](const PyEmbeddedDocument& s) { return float_list(s.v.embedding); })
      .def_prop_ro("metadata", [](const PyEmbeddedDocument& s) { return metadata_map_to_py(s.v.metadata); })
      .def(
          "with_metadata",
          [](const PyEmbeddedDocument& s, nb::handle key, nb::handle value) {
            std::string k = args::str(key, "key");
            // The value is converted before the document is copied.
            json::Value v = py_to_json(value);
            PyEmbeddedDocument out{s.v};
            // insert_or_assign replaces an existing key, so setting the same key twice keeps the
            // last value.
            out.v.metadata.insert_or_assign(std::move(k), std::move(v));
            return out;
          },
          "key"_arg, "value"_arg, "A copy with the metadata entry `key` set to the JSON form of `value`.")
      .def("__repr__", [](const PyEmbeddedDocument& s) {
        // Only the id and the embedding length are shown: three floats give embedding_dim=3.
        return "EmbeddedDocument(id=" + single_quoted(s.v.id) + ", embedding_dim=" + std::to_string(s.v.embedding.size()) +
               ")";
      });

  // Registered without a constructor here; the score property widens the 32-bit score to double.
  record_class<PyVectorSearchResult>(m, "VectorSearchResult", "One hit of a vector search: a document copy and its score.")
      .def_prop_ro("document", [](const PyVectorSearchResult& s) { return PyEmbeddedDocument{s.v.document}; })
      .def_prop_ro("score", [](const PyVectorSearchResult& s) { return static_cast<double>(s.v.score); })
      .def("__repr__", [](const PyVectorSearchResult& s) {
        // The score is rounded for display, e.g. 0.91234 shows as score=0.912, while the score
        // property gives the full value.
        return "VectorSearchResult(id=" + single_quoted(s.v.document.id) + ", score=" + three_decimals(s.v.score) + ")";
      });

  record_class<PyVectorIndex>(m, "VectorIndex", "An in-memory store of embedded documents searched by exact cosine similarity.")
      .def(nb::init<>())
      .def_static(
          "with_documents",
          [](nb::handle docs) {
            // The flag is default-constructed, so the new index starts unborrowed.
            return PyVectorIndex{rag::VectorIndex::with_documents(documents(docs, "documents")), {}};
          },
          "documents"_arg, "A new index holding the documents, added in order.")
      .def(
          "add",
          [](PyVectorIndex& s, nb::handle document) {
            // The argument is checked and copied before the exclusive borrow, so a wrong argument
            // raises without touching the flag.
            EmbeddedDocument d = args::instance<PyEmbeddedDocument>(document, "document", "EmbeddedDocument").v;
            auto g = s.borrow.exclusive();
            // The guard g lives until the lambda returns or throws, releasing the borrow on both
            // paths.
            s.v.add(std::move(d));
          },
          "document"_arg, "Stores a copy; a stored document with the same id is replaced in place.")
      .def(
          "add_batch",
          [](PyVectorIndex& s, nb::handle docs) {
            // Every element is checked before the first is added: a bad element adds nothing.
            std::vector<EmbeddedDocument> all = documents(docs, "documents");
            auto g = s.borrow.exclusive();
            s.v.add_batch(std::move(all));
          },
          "documents"_arg, "Adds each document in order.")
      .def(
          "get",
          [](const PyVectorIndex& s, nb::handle id) -> nb::object {
            // The key is converted before the shared borrow is taken, as in the other methods
            // here.
            std::string key = args::str(id, "id");
            auto g = s.borrow.shared();
            auto d = s.v.get(key);
            // A found document becomes a new wrapper; an empty result gives None.
            return d ? nb::cast(PyEmbeddedDocument{std::move(*d)}) : nb::none();
          },
          "id"_arg, "A copy of the document `id`, or None.")
      .def(
          "remove",
          [](PyVectorIndex& s, nb::handle id) {
            std::string key = args::str(id, "id");
            auto g = s.borrow.exclusive();
            // The boolean from remove reaches Python as True or False.
            return s.v.remove(key);
          },
          "id"_arg, "Removes the document `id`; the last document takes its place. True if one was removed.")
      .def(
          "ids",
          [](const PyVectorIndex& s) {
            // The shared borrow covers building the whole list, so no change from another thread
            // can interleave with it.
            auto g = s.borrow.shared();
            nb::list out;
            for (const auto& id : s.v.ids()) out.append(to_py_str(id));
            return out;
          },
          "The ids in document order.")
      .def(
          "clear",
          [](PyVectorIndex& s) {
            auto g = s.borrow.exclusive();
            s.v.clear();
          },
          "Removes every document.")
      .def("__len__",
           [](const PyVectorIndex& s) {
             auto g = s.borrow.shared();
             return s.v.len();
           })
      .def(
          "is_empty",
          [](const PyVectorIndex& s) {
            auto g = s.borrow.shared();
            return s.v.is_empty();
          },
          "True when the index holds no document.")
      .def(
          "search",
          [](const PyVectorIndex& s, nb::handle query, nb::handle limit) {
            // Query and limit are converted before borrowing: converting the query may run a
            // __float__, and that code could then use this index without tripping the re-entry
            // check.
            std::vector<float> q = floats(query, "query");
            // The unsigned 64-bit limit is cast to size_t for the search.
            const std::uint64_t k = args::u64(limit, "limit");
            auto g = s.borrow.shared();
            // Results are turned into Python objects while the shared borrow is still held.
            return results_to_py(s.v.search(q, static_cast<std::size_t>(k)));
          },
          "query"_arg, "limit"_arg,
          "The `limit` documents most similar to `query` by cosine similarity, best first; equal scores keep "
          "document order.")
      .def(
          "search_with_threshold",
          [](const PyVectorIndex& s, nb::handle query, nb::handle limit, nb::handle min_score) {
            std::vector<float> q = floats(query, "query");
            const std::uint64_t k = args::u64(limit, "limit");
            // min_score is narrowed to a 32-bit float, the width of the scores it is compared
            // with.
            const float t = args::f32(min_score, "min_score");
            auto g = s.borrow.shared();
            return results_to_py(s.v.search_with_threshold(q, static_cast<std::size_t>(k), t));
          },
          "query"_arg, "limit"_arg, "min_score"_arg, "As search, keeping only documents scoring at least `min_score`.")
      .def("__repr__", [](const PyVectorIndex& s) {
        // Even repr borrows: called during a change on the same thread it raises 'Already mutably
        // borrowed'.
        auto g = s.borrow.shared();
        return "VectorIndex(documents=" + std::to_string(s.v.len()) + ")";
      });

  m.def(
      "cosine_similarity",
      [](nb::handle a, nb::handle b) {
        // Both inputs go through floats, so lists, tuples and flat float32 or float64 buffers all
        // work; the single-precision result is widened to double.
        return static_cast<double>(rag::cosine_similarity(floats(a, "a"), floats(b, "b")));
      },
      "a"_arg, "b"_arg, "Dot product over the common prefix divided by the product of the whole norms; 0 for a zero vector.");
  m.def(
      "dot_product",
      [](nb::handle a, nb::handle b) {
        // For [1, 2] and [3, 4] this gives 1·3 + 2·4 = 11.0.
        return static_cast<double>(rag::dot_product(floats(a, "a"), floats(b, "b")));
      },
      "a"_arg, "b"_arg, "Σ a[i]·b[i] over the common prefix, in single precision.");
  m.def(
      "euclidean_distance",
      [](nb::handle a, nb::handle b) {
        // For [0, 0] and [3, 4] this gives 5.0.
        return static_cast<double>(rag::euclidean_distance(floats(a, "a"), floats(b, "b")));
      },
      "a"_arg, "b"_arg, "Euclidean distance over the common prefix.");
  // The result is a new list of Python floats carrying float32 rounding: [3, 4] gives
  // 0.6000000238418579 and 0.800000011920929.
  m.def(
      "normalize", [](nb::handle v) { return float_list(rag::normalize(floats(v, "v"))); }, "v"_arg,
      "v scaled to unit length; zeros when v is all zeros.");
}

}  // namespace corvane::py
