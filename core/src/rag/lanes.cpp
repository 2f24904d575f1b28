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

// One block at a time: interleaving two blocks was measured slower (two read streams
// compete), and one block already keeps the adds busy while memory delivers the next.
void dots_sse2(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out) {
  for (std::size_t b = 0; b < count; ++b) {
    const float* p = blocks[b];
    __m128 a0 = _mm_setzero_ps(), a1 = a0;
    for (std::size_t j = 0; j < m; ++j) {
      const __m128 qj = _mm_set1_ps(q[j]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(qj, _mm_load_ps(p + j * kLanes)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(qj, _mm_load_ps(p + j * kLanes + 4)));
    }
    _mm_storeu_ps(out + b * kLanes, a0);
    _mm_storeu_ps(out + b * kLanes + 4, a1);
  }
}

// "avx2" only, not "fma": a fused multiply-add would round once where the plain
// loop rounds twice.
__attribute__((target("avx2"))) void dots_avx2(const float* q, std::size_t m, const float* const* blocks,
                                               std::size_t count, float* out) {
  for (std::size_t b = 0; b < count; ++b) {
    const float* p = blocks[b];
    __m256 a = _mm256_setzero_ps();
    for (std::size_t j = 0; j < m; ++j) {
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(q + j), _mm256_load_ps(p + j * kLanes)));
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
