// Python classes of the image-generation records.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/images/images.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using images::ImageQuality;
using images::ImageSize;
using images::ImageStyle;
using images::ResponseFormat;

// Immutable records and enumerations: no method changes its object, so none needs
// a borrow flag.
struct PyImageSize { ImageSize v; };
struct PyImageQuality { ImageQuality v; };
struct PyImageStyle { ImageStyle v; };
struct PyImageResponseFormat { ResponseFormat v; };
struct PyImageRequest { images::ImageRequest v; };
struct PyImageData { images::ImageData v; };
struct PyImageResponse { images::ImageResponse v; };

nb::object opt_str(const std::optional<std::string>& s) { return s ? nb::object(to_py_str(*s)) : nb::none(); }

}  // namespace

void register_images(nb::module_& m) {
  // The values are made only by the static constructors below, each wrapping one ImageSize
  // enumerator in a PyImageSize.
  auto size = record_class<PyImageSize>(m, "ImageSize", "Size of a generated image.");
  // The constructor names carry a size_ prefix because a Python identifier cannot begin with a
  // digit. The repr uses size_text, e.g. "ImageSize(" + size_text + ")", while the other three
  // enumerations print "Name::" + variant_name.
  size.def_static("size_256x256", [] { return PyImageSize{ImageSize::S256x256}; })
      .def_static("size_512x512", [] { return PyImageSize{ImageSize::S512x512}; })
      .def_static("size_1024x1024", [] { return PyImageSize{ImageSize::S1024x1024}; })
      .def_static("size_1792x1024", [] { return PyImageSize{ImageSize::S1792x1024}; })
      .def_static("size_1024x1792", [] { return PyImageSize{ImageSize::S1024x1792}; })
      .def("__repr__", [](const PyImageSize& s) { return "ImageSize(" + std::string(images::size_text(s.v)) + ")"; });
  add_variant_equality(size);

  auto quality = record_class<PyImageQuality>(m, "ImageQuality", "Quality of a generated image.");
  // Two variants only. The repr has the form "ImageQuality::" followed by the variant_name of the
  // wrapped value.
  quality.def_static("standard", [] { return PyImageQuality{ImageQuality::Standard}; })
      .def_static("hd", [] { return PyImageQuality{ImageQuality::Hd}; })
      .def("__repr__",
           [](const PyImageQuality& q) { return "ImageQuality::" + std::string(images::variant_name(q.v)); });
  add_variant_equality(quality);

  auto style = record_class<PyImageStyle>(m, "ImageStyle", "Style of a generated image.");
  style.def_static("natural", [] { return PyImageStyle{ImageStyle::Natural}; })
      .def_static("vivid", [] { return PyImageStyle{ImageStyle::Vivid}; })
      .def("__repr__", [](const PyImageStyle& s) { return "ImageStyle::" + std::string(images::variant_name(s.v)); });
  add_variant_equality(style);

  auto format = record_class<PyImageResponseFormat>(m, "ImageResponseFormat", "How generated images are returned.");
  // The b64_json constructor shares its name with the ImageData property that holds the data
  // returned in that format.
  format.def_static("url", [] { return PyImageResponseFormat{ResponseFormat::Url}; })
      .def_static("b64_json", [] { return PyImageResponseFormat{ResponseFormat::B64Json}; })
      .def("__repr__", [](const PyImageResponseFormat& f) {
        return "ImageResponseFormat::" + std::string(images::variant_name(f.v));
      });
  add_variant_equality(format);

  // Python can set only the prompt at construction. Every other field is set through a with_
  // method that wraps the copy returned by the core builder in a new PyImageRequest, leaving the
  // receiver unchanged.
  record_class<PyImageRequest>(m, "ImageRequest",
                             "An image-generation request. The with_ methods return modified copies.")
      .def(
          "__init__",
          [](PyImageRequest* self, nb::handle prompt) {
            // Placement new builds the wrapper in the storage nanobind hands to __init__.
            // args::str converts the handle and is given the parameter name "prompt".
            new (self) PyImageRequest{images::ImageRequest(args::str(prompt, "prompt"))};
          },
          "prompt"_arg)
      .def_prop_ro("prompt", [](const PyImageRequest& r) { return to_py_str(r.v.prompt); })
      .def(
          "with_model",
          [](const PyImageRequest& r, nb::handle model) { return PyImageRequest{r.v.with_model(args::str(model, "model"))}; },
          "model"_arg)
      .def(
          "with_n", [](const PyImageRequest& r, nb::handle n) { return PyImageRequest{r.v.with_n(args::u32(n, "n"))}; },
          "n"_arg)
      .def(
          "with_size",
          [](const PyImageRequest& r, nb::handle s) {
            // args::instance checks that the handle is a PyImageSize, passing the parameter name
            // and the expected class name; .v then takes the wrapped enumerator out.
            return PyImageRequest{r.v.with_size(args::instance<PyImageSize>(s, "size", "ImageSize").v)};
          },
          "size"_arg)
      .def(
          "with_quality",
          [](const PyImageRequest& r, nb::handle q) {
            return PyImageRequest{r.v.with_quality(args::instance<PyImageQuality>(q, "quality", "ImageQuality").v)};
          },
          "quality"_arg)
      .def(
          "with_style",
          [](const PyImageRequest& r, nb::handle s) {
            return PyImageRequest{r.v.with_style(args::instance<PyImageStyle>(s, "style", "ImageStyle").v)};
          },
          "style"_arg)
      .def(
          "with_response_format",
          [](const PyImageRequest& r, nb::handle f) {
            // The parameter is called "format", which matches the "format"_arg keyword below
            // rather than the method's name.
            return PyImageRequest{
                r.v.with_response_format(args::instance<PyImageResponseFormat>(f, "format", "ImageResponseFormat").v)};
          },
          "format"_arg)
      .def(
          "with_user", [](const PyImageRequest& r, nb::handle u) { return PyImageRequest{r.v.with_user(args::str(u, "user"))}; },
          "user"_arg)
      .def("__repr__",
           [](const PyImageRequest& r) { return "ImageRequest(prompt=" + single_quoted(text::truncate_str(r.v.prompt)) + ")"; });

  // Read-only record. Each of its three properties goes through opt_str, so an absent field reads
  // as None.
  record_class<PyImageData>(m, "ImageData", "One generated image: a URL or base64 data, and the revised prompt.")
      .def_prop_ro("url", [](const PyImageData& d) { return opt_str(d.v.url); })
      .def_prop_ro("b64_json", [](const PyImageData& d) { return opt_str(d.v.b64_json); })
      .def_prop_ro("revised_prompt", [](const PyImageData& d) { return opt_str(d.v.revised_prompt); })
      .def("__repr__", [](const PyImageData& d) {
        // The payloads can be megabytes of base64: only the kind is shown.
        return std::string(d.v.url ? "ImageData(url=...)" : "ImageData(b64_json=...)");
      });

  // The created timestamp is returned as the core value. The list properties and methods build a
  // fresh Python list on each call.
  record_class<PyImageResponse>(m, "ImageResponse", "The response to an image-generation request.")
      .def_prop_ro("created", [](const PyImageResponse& r) { return r.v.created; })
      .def_prop_ro("data",
                   [](const PyImageResponse& r) {
                     nb::list out;
                     // Each element is wrapped as a new PyImageData holding a copy, so editing the
                     // returned list leaves the response untouched.
                     for (const auto& d : r.v.data) out.append(nb::cast(PyImageData{d}));
                     return out;
                   })
      .def("urls",
           [](const PyImageResponse& r) {
             nb::list out;
             // Converts every string of r.v.urls() with to_py_str.
             for (const auto& u : r.v.urls()) out.append(to_py_str(u));
             return out;
           })
      .def("first_url", [](const PyImageResponse& r) { return opt_str(r.v.first_url()); })
      .def("__repr__", [](const PyImageResponse& r) {
        // A response with created 0 and two images prints "ImageResponse(created=0, images=2)". No
        // payload is included.
        return "ImageResponse(created=" + std::to_string(r.v.created) + ", images=" + std::to_string(r.v.data.size()) + ")";
      });
}

}  // namespace corvane::py
