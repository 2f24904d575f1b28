// Dot products of one query against eight documents at a time.
//
// A block holds the embeddings of eight documents interleaved element by element:
// element j of lane l sits at data[j * kLanes + l]. One SIMD register then holds
// element j of all eight documents, and each lane accumulates its own document's
// sum in index order, so the result of every lane is bit-identical to the plain
// loop `s = 0; for j < m: s += q[j] * e[j]` (no sum is reordered; the speed comes
// from computing eight sums side by side, which lets a scan run at the speed the
// memory delivers the embeddings).
//
// The widest kernel the CPU supports is chosen at run time, so the library never
// needs a compiler flag that would make it fail on an older x86-64 processor.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>

namespace corvane::rag::lanes {

inline constexpr std::size_t kLanes = 8;

// out[b * kLanes + l] = Σ_{j < m} q[j] · blocks[b][j * kLanes + l], for b < count.
using Kernel = void (*)(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out);

void dots_scalar(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out);
#if defined(__x86_64__) || defined(__i386__)
void dots_sse2(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out);
void dots_avx2(const float* q, std::size_t m, const float* const* blocks, std::size_t count, float* out);
#endif

// True when dots_avx2 may run on this CPU.
bool avx2_supported() noexcept;
// The fastest kernel this CPU runs (chosen once).
Kernel best() noexcept;
// Its name, for benchmarks and reports: "avx2", "sse2" or "scalar".
const char* best_name() noexcept;

}  // namespace corvane::rag::lanes
