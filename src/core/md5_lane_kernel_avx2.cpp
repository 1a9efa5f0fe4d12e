// Eight lanes in the 256-bit registers of AVX2. This file is compiled with -mavx2: only
// Md5Lanes calls into it, and only on a processor that offers AVX2.
#include <immintrin.h>

#include "core/md5_lane_rounds.h"

namespace md5_lanes {
namespace {

struct Avx2 {
  using Vector = __m256i;

  [[gnu::always_inline]] static Vector Load(const uint32_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
  }
  [[gnu::always_inline]] static void Store(uint32_t* words, Vector v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), v);
  }
  [[gnu::always_inline]] static Vector Broadcast(uint32_t word) {
    return _mm256_set1_epi32(static_cast<int>(word));
  }
  [[gnu::always_inline]] static Vector Add(Vector x, Vector y) { return _mm256_add_epi32(x, y); }
  template <int kBits>
  [[gnu::always_inline]] static Vector Rotate(Vector x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, kBits), _mm256_srli_epi32(x, 32 - kBits));
  }
  // As in the SSE2 kernel: the forms with the fewest operations.
  [[gnu::always_inline]] static Vector F(Vector b, Vector c, Vector d) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  }
  [[gnu::always_inline]] static Vector G(Vector b, Vector c, Vector d) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  }
  [[gnu::always_inline]] static Vector H(Vector b, Vector c, Vector d) {
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
  }
  [[gnu::always_inline]] static Vector I(Vector b, Vector c, Vector d) {
    return _mm256_xor_si256(_mm256_xor_si256(c, _mm256_andnot_si256(b, d)), _mm256_set1_epi32(-1));
  }

  // An 8 x 8 transpose of each half of the lanes' blocks: 32-bit and 64-bit interleaves within
  // the 128-bit halves, then the halves exchanged.
  [[gnu::always_inline]] static void LoadWords(const LaneBlocks& data, size_t offset,
                                               Vector (&words)[16]) {
    for (int half = 0; half < 2; ++half) {
      const size_t at = offset + 32 * static_cast<size_t>(half);
      Vector row[8];
      for (int lane = 0; lane < 8; ++lane) {
        row[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data.start[lane] + at));
      }
      Vector pairs[8];
      for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm256_unpacklo_epi32(row[2 * i], row[2 * i + 1]);
        pairs[2 * i + 1] = _mm256_unpackhi_epi32(row[2 * i], row[2 * i + 1]);
      }
      // quads[q + 4 * h]: word q of lanes 4h..4h+3 in the low half, word q + 4 in the high.
      Vector quads[8];
      for (int h = 0; h < 2; ++h) {
        quads[0 + 4 * h] = _mm256_unpacklo_epi64(pairs[4 * h], pairs[4 * h + 2]);
        quads[1 + 4 * h] = _mm256_unpackhi_epi64(pairs[4 * h], pairs[4 * h + 2]);
        quads[2 + 4 * h] = _mm256_unpacklo_epi64(pairs[4 * h + 1], pairs[4 * h + 3]);
        quads[3 + 4 * h] = _mm256_unpackhi_epi64(pairs[4 * h + 1], pairs[4 * h + 3]);
      }
      for (int q = 0; q < 4; ++q) {
        words[8 * half + q] = _mm256_permute2x128_si256(quads[q], quads[q + 4], 0x20);
        words[8 * half + q + 4] = _mm256_permute2x128_si256(quads[q], quads[q + 4], 0x31);
      }
    }
  }
};

}  // namespace

void CompressAvx2(LaneStates& states, const LaneBlocks& data, size_t blocks) {
  Compress<Avx2>(states, data, blocks);
}

}  // namespace md5_lanes
