// Four lanes in the 128-bit registers of SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "core/md5_lane_rounds.h"

namespace md5_lanes {
namespace {

struct Sse2 {
  using Vector = __m128i;

  [[gnu::always_inline]] static Vector Load(const uint32_t* words) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
  }
  [[gnu::always_inline]] static void Store(uint32_t* words, Vector v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(words), v);
  }
  [[gnu::always_inline]] static Vector Broadcast(uint32_t word) {
    return _mm_set1_epi32(static_cast<int>(word));
  }
  [[gnu::always_inline]] static Vector Add(Vector x, Vector y) { return _mm_add_epi32(x, y); }
  template <int kBits>
  [[gnu::always_inline]] static Vector Rotate(Vector x) {
    return _mm_or_si128(_mm_slli_epi32(x, kBits), _mm_srli_epi32(x, 32 - kBits));
  }
  // The round functions in the forms with the fewest operations: d ^ (b & (c ^ d)) selects c
  // or d by b as (b & c) | (~b & d) does.
  [[gnu::always_inline]] static Vector F(Vector b, Vector c, Vector d) {
    return _mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d)));
  }
  [[gnu::always_inline]] static Vector G(Vector b, Vector c, Vector d) {
    return _mm_xor_si128(c, _mm_and_si128(d, _mm_xor_si128(b, c)));
  }
  [[gnu::always_inline]] static Vector H(Vector b, Vector c, Vector d) {
    return _mm_xor_si128(_mm_xor_si128(b, c), d);
  }
  // c ^ (b | ~d), as ~(c ^ (~b & d)).
  [[gnu::always_inline]] static Vector I(Vector b, Vector c, Vector d) {
    return _mm_xor_si128(_mm_xor_si128(c, _mm_andnot_si128(b, d)), _mm_set1_epi32(-1));
  }

  // Each lane's block holds its words in a row; a 4 x 4 transpose of each quarter puts word w
  // of the four lanes into words[w].
  [[gnu::always_inline]] static void LoadWords(const LaneBlocks& data, size_t offset,
                                               Vector (&words)[16]) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      const size_t at = offset + 16 * static_cast<size_t>(quarter);
      const Vector r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.start[0] + at));
      const Vector r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.start[1] + at));
      const Vector r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.start[2] + at));
      const Vector r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.start[3] + at));
      const Vector low01 = _mm_unpacklo_epi32(r0, r1), low23 = _mm_unpacklo_epi32(r2, r3);
      const Vector high01 = _mm_unpackhi_epi32(r0, r1), high23 = _mm_unpackhi_epi32(r2, r3);
      words[4 * quarter + 0] = _mm_unpacklo_epi64(low01, low23);
      words[4 * quarter + 1] = _mm_unpackhi_epi64(low01, low23);
      words[4 * quarter + 2] = _mm_unpacklo_epi64(high01, high23);
      words[4 * quarter + 3] = _mm_unpackhi_epi64(high01, high23);
    }
  }
};

}  // namespace

void CompressSse2(LaneStates& states, const LaneBlocks& data, size_t blocks) {
  Compress<Sse2>(states, data, blocks);
}

}  // namespace md5_lanes
