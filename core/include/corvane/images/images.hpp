// Records of an image-generation request and its response.
//
// Plain values: the library sends no image request and reads no image response;
// applications use these to describe both. Builders return modified copies.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::images {

inline constexpr const char* kDefaultModel = "dall-e-3";

enum class ImageSize : std::uint8_t { S256x256, S512x512, S1024x1024, S1792x1024, S1024x1792 };
enum class ImageQuality : std::uint8_t { Standard, Hd };
enum class ImageStyle : std::uint8_t { Natural, Vivid };
enum class ResponseFormat : std::uint8_t { Url, B64Json };

// "1024x1024" and so on: the text the gateway expects.
std::string_view size_text(ImageSize s) noexcept;
// The variant names: "Standard", "Hd", "Natural", "Vivid", "Url", "B64Json".
std::string_view variant_name(ImageQuality q) noexcept;
std::string_view variant_name(ImageStyle s) noexcept;
std::string_view variant_name(ResponseFormat f) noexcept;

struct ImageRequest {
  std::string prompt;
  std::string model = kDefaultModel;
  std::uint32_t n = 1;
  ImageSize size = ImageSize::S1024x1024;
  ImageQuality quality = ImageQuality::Standard;
  std::optional<ImageStyle> style;
  ResponseFormat response_format = ResponseFormat::Url;
  std::optional<std::string> user;

  explicit ImageRequest(std::string p = {}) : prompt(std::move(p)) {}

  ImageRequest with_model(std::string v) const { auto r = *this; r.model = std::move(v); return r; }
  ImageRequest with_n(std::uint32_t v) const { auto r = *this; r.n = v; return r; }
  ImageRequest with_size(ImageSize v) const { auto r = *this; r.size = v; return r; }
  ImageRequest with_quality(ImageQuality v) const { auto r = *this; r.quality = v; return r; }
  ImageRequest with_style(ImageStyle v) const { auto r = *this; r.style = v; return r; }
  ImageRequest with_response_format(ResponseFormat v) const { auto r = *this; r.response_format = v; return r; }
  ImageRequest with_user(std::string v) const { auto r = *this; r.user = std::move(v); return r; }
};

struct ImageData {
  std::optional<std::string> url;
  std::optional<std::string> b64_json;
  std::optional<std::string> revised_prompt;
};

struct ImageResponse {
  std::uint64_t created = 0;
  std::vector<ImageData> data;

  // URLs of the entries that have one, in order.
  std::vector<std::string> urls() const;
  // URL of the first entry only; later entries are not consulted.
  std::optional<std::string> first_url() const;
};

}  // namespace corvane::images
