// Registration group 4: the module function chunk and its result class Chunk.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/chunking/chunking.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;

// Immutable from Python and made only by chunk().
struct PyChunk {
  // The core chunk that the properties below expose.
  rag::Chunk v;
};

// The UTF-8 form of a str argument without copying it (valid while the str lives).
std::string_view text_view(nb::handle h, const char* name) {
  // PyUnicode_Check also accepts str subclasses. Any other type raises TypeError naming the
  // argument and the expected "str".
  if (!PyUnicode_Check(h.ptr())) {
    raise_type_error(std::string("argument '") + name + "': " + conversion_message(h.ptr(), "str"));
  }
  // size receives the UTF-8 length in bytes, not the code-point count.
  Py_ssize_t size = 0;
  // The returned buffer is cached inside the str object, which is why no copy is needed. It fails,
  // for example, on a lone surrogate.
  const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
  // The pending Python error is re-raised with the argument name attached.
  if (!data) reraise_for_argument(name);
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace

void register_chunking(nb::module_& m) {
  // __len__ returns the byte length, so a chunk whose text is "é" has a length of 2.
  record_class<PyChunk>(m, "Chunk", "One piece of a chunked text. Positions are byte offsets of the UTF-8 text.")
      .def_prop_ro("text", [](const PyChunk& c) { return to_py_str(c.v.text); })
      .def_prop_ro("index", [](const PyChunk& c) { return c.v.index; })
      .def_prop_ro("start_char", [](const PyChunk& c) { return c.v.start_char; })
      .def_prop_ro("end_char", [](const PyChunk& c) { return c.v.end_char; })
      .def("__len__", [](const PyChunk& c) { return c.v.text.size(); })
      .def("__repr__", [](const PyChunk& c) {
        // The text is shortened with truncate_str and then quoted, so long chunks keep the repr
        // short.
        return "Chunk(index=" + std::to_string(c.v.index) + ", start=" + std::to_string(c.v.start_char) +
               ", end=" + std::to_string(c.v.end_char) + ", text=" + debug_quoted(text::truncate_str(c.v.text)) + ")";
      });

  m.def(
      "chunk",
      [](nb::handle text, nb::handle size, nb::handle overlap, nb::handle strategy) {
        const std::string_view t = text_view(text, "text");
        // An argument that is not given falls back to the same 500, 50 and "recursive" that the
        // signature declares.
        const std::uint64_t sz = args::given(size) ? args::u64(size, "size") : 500;
        const std::uint64_t ov = args::given(overlap) ? args::u64(overlap, "overlap") : 50;
        const std::string name = args::given(strategy) ? args::str(strategy, "strategy") : std::string("recursive");
        // An unknown strategy name yields an empty optional, which is reported as a ValueError
        // listing the four valid names.
        const auto kind = rag::parse_chunk_strategy(name);
        if (!kind) {
          PyErr_SetString(PyExc_ValueError, ("Unknown strategy: " + name +
                                             ". Use 'fixed', 'recursive', 'sentence', or 'paragraph'").c_str());
          throw nb::python_error();
        }
        std::vector<rag::Chunk> chunks;
        {
          // The text is a view into the str argument, which the call keeps alive and
          // nobody can change: other threads may run meanwhile.
          nb::gil_scoped_release release;
          // Chunking runs with the interpreter lock released; the u64 values are narrowed to
          // size_t for the core.
          chunks = rag::chunk(t, static_cast<std::size_t>(sz), static_cast<std::size_t>(ov), *kind);
        }
        // The list is created at its final length and filled slot by slot.
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(chunks.size()));
        if (!list) throw nb::python_error();
        // `out` owns the list from here on, so a throw partway through frees it; CPython's list
        // teardown skips slots that are still empty.
        nb::list out = nb::steal<nb::list>(list);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
          // PyList_SET_ITEM steals a reference, which release() hands over without an extra
          // increment.
          PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), nb::cast(PyChunk{std::move(chunks[i])}).release().ptr());
        }
        return out;
      },
      "text"_arg, "size"_arg = 500, "overlap"_arg = 50, "strategy"_arg = "recursive",
      "Splits `text` into chunks of at most about `size` bytes with the named strategy: \"fixed\", "
      "\"recursive\", \"sentence\" or \"paragraph\" (any case).");
}

}  // namespace corvane::py
