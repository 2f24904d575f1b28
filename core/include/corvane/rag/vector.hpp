// Vector arithmetic on embeddings, in single precision.
//
// Every sum is accumulated in index order, one term after the other, so the results
// are exactly those of the plain loop a reader would write (the core is compiled
// without floating-point contraction, so no fused multiply-add changes a rounding).
// Vectors of different lengths are never an error: the dot product and the distance
// use the common prefix, the norms use each whole vector.
//
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <vector>

namespace corvane::rag {

// Σ a[i]·b[i] over the common prefix; 0 when either is empty.
float dot_product(std::span<const float> a, std::span<const float> b);
// Σ v[i]², in index order.
float sum_of_squares(std::span<const float> v);
// sqrt(Σ v[i]²).
float norm(std::span<const float> v);
// dot over the common prefix / (‖a‖·‖b‖); 0 when either norm is 0.
float cosine_similarity(std::span<const float> a, std::span<const float> b);
// The cosine from a dot product and the two norms: the one formula shared by
// cosine_similarity and the index, so that both give the same bits.
inline float cosine_from(float dot, float norm_a, float norm_b) {
  if (norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
  return dot / (norm_a * norm_b);
}
// sqrt(Σ (a[i]-b[i])²) over the common prefix; 0 when either is empty.
float euclidean_distance(std::span<const float> a, std::span<const float> b);
// v[i] / ‖v‖; zeros of the same length when Σ v[i]² is exactly 0.
std::vector<float> normalize(std::span<const float> v);

}  // namespace corvane::rag
