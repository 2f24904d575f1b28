// The SIMD kernels and the index give the same bits as the plain in-order loop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "corvane/chunking/chunking.hpp"
#include "corvane/knowledge/local.hpp"
#include "corvane/rag/index.hpp"
#include "corvane/rag/lanes.hpp"
#include "corvane/rag/vector.hpp"

namespace corvane::rag {
namespace {

using lanes::kLanes;

// Reference result: float products summed in order j = 0..m-1, the accumulation order every kernel
// must reproduce.
float plain_dot(const float* q, const float* e, std::size_t m) {
  float s = 0.0f;
  for (std::size_t j = 0; j < m; ++j) s += q[j] * e[j];
  return s;
}

// Compares bit patterns, so +0 and -0 differ, while any two NaNs count as equal whatever their
// payload.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Values that make rounding order visible: wide magnitudes, signed zeros,
// subnormals, infinities and NaN.
float tricky(std::mt19937& g) {
  // Each of cases 0..3 has a 1-in-20 chance. Otherwise a uniform value is scaled by 2^k with k
  // from -20 to 19.
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  switch (pick(g)) {
    case 0: return -0.0f;
    case 1: return std::numeric_limits<float>::denorm_min() * 3;
    case 2: return 1e30f;
    case 3: return -1e-30f;
    default: return u(g) * std::ldexp(1.0f, static_cast<int>(g() % 40) - 20);
  }
}

// Each block interleaves kLanes documents: element j of lane l sits at j*kLanes+l. The kernels
// under test are the scalar one, best(), and on x86-64 SSE2 plus AVX2 where supported. The sizes
// include m = 0.
TEST(Lanes, EveryKernelMatchesThePlainLoopBitForBit) {
  std::mt19937 g(7);
  std::vector<lanes::Kernel> kernels{&lanes::dots_scalar, lanes::best()};
#if defined(__x86_64__)
  kernels.push_back(&lanes::dots_sse2);
  if (lanes::avx2_supported()) kernels.push_back(&lanes::dots_avx2);
#endif
  for (std::size_t m : {0u, 1u, 3u, 8u, 17u, 384u, 1000u}) {
    const std::size_t nb = 5;
    std::vector<std::vector<float>> docs(nb * kLanes, std::vector<float>(m));
    for (auto& d : docs)
      for (auto& x : d) x = tricky(g);
    // An infinity and a NaN are placed in two documents so that their propagation through the
    // kernels is checked too.
    if (m > 2) docs[3][1] = std::numeric_limits<float>::infinity();
    if (m > 2) docs[9][2] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> q(m);
    for (auto& x : q) x = tricky(g);
    std::vector<float*> blocks(nb);
    std::vector<const float*> cblocks(nb);
    for (std::size_t b = 0; b < nb; ++b) {
      // max(m, 1) keeps the requested size nonzero when m is 0.
      blocks[b] = static_cast<float*>(std::aligned_alloc(32, std::max<std::size_t>(m, 1) * kLanes * sizeof(float)));
      for (std::size_t j = 0; j < m; ++j)
        for (std::size_t l = 0; l < kLanes; ++l) blocks[b][j * kLanes + l] = docs[b * kLanes + l][j];
      cblocks[b] = blocks[b];
    }
    for (auto k : kernels) {
      // The 123 fill means a slot the kernel never wrote would fail the comparison; for m = 0 the
      // plain loop gives 0.
      std::vector<float> out(nb * kLanes, 123.0f);
      k(q.data(), m, cblocks.data(), nb, out.data());
      for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_TRUE(same_bits(out[i], plain_dot(q.data(), docs[i].data(), m))) << "m=" << m << " doc " << i;
      }
    }
    for (auto* p : blocks) std::free(p);
  }
}

// 2000 random adds and removes over 150 ids, with embedding lengths either 24 or 0..40. The model
// mirrors the index, so the order of ids() and every score must match it; query length 41 is
// longer than any stored embedding.
TEST(VectorIndex, ScoresEqualCosineSimilarityThroughSwapsAndMixedLengths) {
  std::mt19937 g(11);
  VectorIndex ix;
  std::vector<std::vector<float>> model_embs;
  std::vector<std::string> model_ids;
  std::uniform_int_distribution<int> dim(0, 40);
  for (int step = 0; step < 2000; ++step) {
    std::string id = "d";
    id += std::to_string(g() % 150);
    if (g() % 4 != 0) {
      std::vector<float> e(step % 3 == 0 ? static_cast<std::size_t>(dim(g)) : 24);
      for (auto& x : e) x = tricky(g);
      ix.add(EmbeddedDocument{id, "", e, {}});
      bool found = false;
      for (std::size_t i = 0; i < model_ids.size(); ++i)
        if (model_ids[i] == id) model_embs[i] = e, found = true;
      if (!found) model_ids.push_back(id), model_embs.push_back(e);
    } else {
      bool removed = false;
      for (std::size_t i = 0; i < model_ids.size(); ++i) {
        if (model_ids[i] != id) continue;
        // Removal moves the last entry into the freed slot, the order ids() must show.
        model_ids[i] = model_ids.back();
        model_embs[i] = model_embs.back();
        model_ids.pop_back();
        model_embs.pop_back();
        removed = true;
        break;
      }
      EXPECT_EQ(ix.remove(id), removed);
    }
  }
  ASSERT_EQ(ix.ids(), model_ids);
  for (std::size_t qd : {1u, 24u, 41u}) {
    std::vector<float> q(qd);
    for (auto& x : q) x = tricky(g);
    const auto s = ix.scores(q);
    for (std::size_t i = 0; i < model_embs.size(); ++i) {
      EXPECT_TRUE(same_bits(s[i], cosine_similarity(q, model_embs[i]))) << i;
      EXPECT_EQ(ix.get(model_ids[i])->embedding, model_embs[i]);
    }
  }
}

// A 4-byte then a 2-byte character with size 1 gives two chunks, the first ending at byte 4. Cuts
// are byte offsets that never split a character.
TEST(Chunking, SizeZeroAndTinyWindowsTerminate) {
  EXPECT_TRUE(chunk_fixed("abc", 0, 0).empty());
  const auto c = chunk_fixed("\xF0\x9F\x98\x80\xC3\xA9", 1, 0);  // a 4-byte and a 2-byte character
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].end_char, 4u);
  // Invalid UTF-8 never makes a cut fail.
  EXPECT_FALSE(chunk("\xff\xfe a \x80\x80 b", 2, 1, ChunkStrategy::Recursive).empty());
  EXPECT_FALSE(chunk("\xff\xfe a \x80\x80 b. C d.", 2, 1, ChunkStrategy::Sentence).empty());
}

}  // namespace
}  // namespace corvane::rag

namespace corvane::knowledge {
namespace {

// Haystacks of up to 119 characters over a four-character alphabet. Every tenth round allows
// patterns of up to 80 characters, longer than many haystacks. Start positions reach one past the
// end, where both searches must agree on npos.
TEST(Finder, AgreesWithPlainFindEverywhere) {
  std::mt19937 g(3);
  for (int round = 0; round < 3000; ++round) {
    std::string hay(g() % 120, 'a');
    for (auto& c : hay) c = "ab c"[g() % 4];
    std::string pat(1 + g() % (round % 10 == 0 ? 80 : 6), 'a');
    for (auto& c : pat) c = "ab c"[g() % 4];
    const Finder f(pat);
    for (std::size_t from = 0; from <= hay.size() + 1; from += 1 + g() % 7) {
      EXPECT_EQ(f.find(hay, from), std::string_view(hay).find(pat, from)) << hay << " / " << pat << " @" << from;
    }
  }
}

}  // namespace
}  // namespace corvane::knowledge
