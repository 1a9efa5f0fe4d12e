// Sixteen lanes in the 512-bit registers of AVX-512F, whose rotate and three-input logic
// instructions make a step of the rounds half as long as in AVX2. This file is compiled with
// -mavx512f: only Md5Lanes calls into it, and only on a processor that offers AVX-512F.
#include <immintrin.h>

#include "core/md5_lane_rounds.h"

namespace md5_lanes {
namespace {

struct Avx512 {
  using Vector = __m512i;

  [[gnu::always_inline]] static Vector Load(const uint32_t* words) {
    return _mm512_load_si512(words);
  }
  [[gnu::always_inline]] static void Store(uint32_t* words, Vector v) {
    _mm512_store_si512(words, v);
  }
  [[gnu::always_inline]] static Vector Broadcast(uint32_t word) {
    return _mm512_set1_epi32(static_cast<int>(word));
  }
  [[gnu::always_inline]] static Vector Add(Vector x, Vector y) { return _mm512_add_epi32(x, y); }
  template <int kBits>
  [[gnu::always_inline]] static Vector Rotate(Vector x) {
    return _mm512_rol_epi32(x, kBits);
  }
  // The round functions as truth tables of vpternlogd: bit i of the table is the function's value
  // for b, c, d = the bits 2, 1, 0 of i.
  [[gnu::always_inline]] static Vector F(Vector b, Vector c, Vector d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0xCA);  // (b & c) | (~b & d)
  }
  [[gnu::always_inline]] static Vector G(Vector b, Vector c, Vector d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0xE4);  // (b & d) | (c & ~d)
  }
  [[gnu::always_inline]] static Vector H(Vector b, Vector c, Vector d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x96);  // b ^ c ^ d
  }
  [[gnu::always_inline]] static Vector I(Vector b, Vector c, Vector d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x39);  // c ^ (b | ~d)
  }

  // A 16 x 16 transpose of the lanes' blocks: 32-bit and 64-bit interleaves within the 128-bit
  // quarters, then two exchanges of quarters.
  [[gnu::always_inline]] static void LoadWords(const LaneBlocks& data, size_t offset,
                                               Vector (&words)[16]) {
    Vector row[16];
    for (int lane = 0; lane < 16; ++lane) row[lane] = _mm512_loadu_si512(data.start[lane] + offset);
    Vector pairs[16];
    for (int i = 0; i < 8; ++i) {
      pairs[2 * i] = _mm512_unpacklo_epi32(row[2 * i], row[2 * i + 1]);
      pairs[2 * i + 1] = _mm512_unpackhi_epi32(row[2 * i], row[2 * i + 1]);
    }
    // quads[4 * g + x]: in quarter j, word 4j + x of lanes 4g..4g+3.
    Vector quads[16];
    for (int g = 0; g < 4; ++g) {
      quads[4 * g + 0] = _mm512_unpacklo_epi64(pairs[4 * g], pairs[4 * g + 2]);
      quads[4 * g + 1] = _mm512_unpackhi_epi64(pairs[4 * g], pairs[4 * g + 2]);
      quads[4 * g + 2] = _mm512_unpacklo_epi64(pairs[4 * g + 1], pairs[4 * g + 3]);
      quads[4 * g + 3] = _mm512_unpackhi_epi64(pairs[4 * g + 1], pairs[4 * g + 3]);
    }
    for (int x = 0; x < 4; ++x) {
      // Quarters 0 and 1 of lanes 0-7 (or 8-15) side by side, then quarters 2 and 3.
      const Vector low_first = _mm512_shuffle_i32x4(quads[x], quads[4 + x], 0x44);
      const Vector high_first = _mm512_shuffle_i32x4(quads[x], quads[4 + x], 0xEE);
      const Vector low_second = _mm512_shuffle_i32x4(quads[8 + x], quads[12 + x], 0x44);
      const Vector high_second = _mm512_shuffle_i32x4(quads[8 + x], quads[12 + x], 0xEE);
      words[0 + x] = _mm512_shuffle_i32x4(low_first, low_second, 0x88);
      words[4 + x] = _mm512_shuffle_i32x4(low_first, low_second, 0xDD);
      words[8 + x] = _mm512_shuffle_i32x4(high_first, high_second, 0x88);
      words[12 + x] = _mm512_shuffle_i32x4(high_first, high_second, 0xDD);
    }
  }
};

}  // namespace

void CompressAvx512(LaneStates& states, const LaneBlocks& data, size_t blocks) {
  Compress<Avx512>(states, data, blocks);
}

}  // namespace md5_lanes
