/*
 * Gives text names for the image request enums and reads URLs out of an image response; the size
 * text is the "WxH" form, such as "1024x1792".
 */
#include "corvane/images/images.hpp"

namespace corvane::images {

std::string_view size_text(ImageSize s) noexcept {
  switch (s) {
    case ImageSize::S256x256: return "256x256";
    case ImageSize::S512x512: return "512x512";
    case ImageSize::S1024x1024: return "1024x1024";
    case ImageSize::S1792x1024: return "1792x1024";
    case ImageSize::S1024x1792: return "1024x1792";
  }
  // An out-of-range size value reads as the 1024x1024 default.
  return "1024x1024";
}

std::string_view variant_name(ImageQuality q) noexcept { return q == ImageQuality::Hd ? "Hd" : "Standard"; }
std::string_view variant_name(ImageStyle s) noexcept { return s == ImageStyle::Vivid ? "Vivid" : "Natural"; }
std::string_view variant_name(ResponseFormat f) noexcept { return f == ResponseFormat::B64Json ? "B64Json" : "Url"; }

std::vector<std::string> ImageResponse::urls() const {
  std::vector<std::string> out;
  for (const auto& d : data) {
    // Entries without a URL, such as base64 results, are skipped, so the result may be shorter
    // than `data`.
    if (d.url) out.push_back(*d.url);
  }
  return out;
}

std::optional<std::string> ImageResponse::first_url() const {
  if (data.empty()) return std::nullopt;
  // Only the first entry is looked at; if it has no URL, the result is nullopt even when a later
  // entry has one.
  return data.front().url;
}

}  // namespace corvane::images
