#include "corvane/rag/lanes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace corvane::rag::lanes {

void dots_scalar(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out) {
  for (std::size_t b = 0; b < count; ++b) {
    const float* p = blocks[b];
    float acc[kLanes] = {};
    for (std::size_t j = 0; j < m; ++j) {
      const float qj = q[j];
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] += qj * p[j * kLanes + l];
    }
    for (std::size_t l = 0; l < kLanes; ++l) out[b * kLanes + l] = acc[l];
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Two blocks per pass: their sums are independent, so the adds of one overlap the
// latency of the other's. Each lane still adds its products in index order.
void dots_sse2(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out) {
  std::size_t b = 0;
  for (; b + 2 <= count; b += 2) {
    const float* p0 = blocks[b];
    const float* p1 = blocks[b + 1];
    __m128 a0 = _mm_setzero_ps(), a1 = a0, c0 = a0, c1 = a0;
    for (std::size_t j = 0; j < m; ++j) {
      const __m128 qj = _mm_set1_ps(q[j]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(qj, _mm_load_ps(p0 + j * kLanes)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(qj, _mm_load_ps(p0 + j * kLanes + 4)));
      c0 = _mm_add_ps(c0, _mm_mul_ps(qj, _mm_load_ps(p1 + j * kLanes)));
      c1 = _mm_add_ps(c1, _mm_mul_ps(qj, _mm_load_ps(p1 + j * kLanes + 4)));
    }
    _mm_storeu_ps(out + b * kLanes, a0);
    _mm_storeu_ps(out + b * kLanes + 4, a1);
    _mm_storeu_ps(out + (b + 1) * kLanes, c0);
    _mm_storeu_ps(out + (b + 1) * kLanes + 4, c1);
  }
  for (; b < count; ++b) {
    const float* p0 = blocks[b];
    __m128 a0 = _mm_setzero_ps(), a1 = a0;
    for (std::size_t j = 0; j < m; ++j) {
      const __m128 qj = _mm_set1_ps(q[j]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(qj, _mm_load_ps(p0 + j * kLanes)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(qj, _mm_load_ps(p0 + j * kLanes + 4)));
    }
    _mm_storeu_ps(out + b * kLanes, a0);
    _mm_storeu_ps(out + b * kLanes + 4, a1);
  }
}

// "avx2" only, not "fma": a fused multiply-add would round once where the plain
// loop rounds twice.
__attribute__((target("avx2"))) void dots_avx2(const float* q, std::size_t m, const float* const* blocks,
                                               std::size_t count, float* out) {
  std::size_t b = 0;
  for (; b + 2 <= count; b += 2) {
    const float* p0 = blocks[b];
    const float* p1 = blocks[b + 1];
    __m256 a = _mm256_setzero_ps(), c = a;
    for (std::size_t j = 0; j < m; ++j) {
      const __m256 qj = _mm256_broadcast_ss(q + j);
      a = _mm256_add_ps(a, _mm256_mul_ps(qj, _mm256_load_ps(p0 + j * kLanes)));
      c = _mm256_add_ps(c, _mm256_mul_ps(qj, _mm256_load_ps(p1 + j * kLanes)));
    }
    _mm256_storeu_ps(out + b * kLanes, a);
    _mm256_storeu_ps(out + (b + 1) * kLanes, c);
  }
  for (; b < count; ++b) {
    const float* p0 = blocks[b];
    __m256 a = _mm256_setzero_ps();
    for (std::size_t j = 0; j < m; ++j) {
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(q + j), _mm256_load_ps(p0 + j * kLanes)));
    }
    _mm256_storeu_ps(out + b * kLanes, a);
  }
}

bool avx2_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

Kernel best() noexcept {
  static const Kernel k = avx2_supported() ? &dots_avx2 : &dots_sse2;
  return k;
}

const char* best_name() noexcept { return best() == &dots_avx2 ? "avx2" : "sse2"; }

#else

bool avx2_supported() noexcept { return false; }
Kernel best() noexcept { return &dots_scalar; }
const char* best_name() noexcept { return "scalar"; }

#endif

}  // namespace corvane::rag::lanes
