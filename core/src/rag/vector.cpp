/*
 * Plain float loops over spans for dot product, norm, cosine similarity, Euclidean distance and
 * unit normalisation, with cosine_similarity built from dot_product and norm through cosine_from.
 */
#include "corvane/rag/vector.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::rag {

float dot_product(std::span<const float> a, std::span<const float> b) {
  // Only the first min(a.size(), b.size()) elements are paired, so a length mismatch is truncated
  // rather than rejected; euclidean_distance does the same.
  const std::size_t n = std::min(a.size(), b.size());
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

float sum_of_squares(std::span<const float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return s;
}

float norm(std::span<const float> v) { return std::sqrt(sum_of_squares(v)); }

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  return cosine_from(dot_product(a, b), norm(a), norm(b));
}

float euclidean_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    s += d * d;
  }
  return std::sqrt(s);
}

std::vector<float> normalize(std::span<const float> v) {
  const float ss = sum_of_squares(v);
  std::vector<float> out(v.size(), 0.0f);
  // An empty or all-zero input returns zeros of the same length instead of dividing by zero.
  if (ss == 0.0f) return out;
  const float n = std::sqrt(ss);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / n;
  return out;
}

}  // namespace corvane::rag
