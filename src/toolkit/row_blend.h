#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/bitmap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An image's pixels laid out as the rows of a target bitmap's format lay them out (B, G, R or
// B, G, R, A), made once so that drawing the image unscaled is a copy or a blend of whole rows.
struct PreparedPixels {
  TPixelFormat format = TPixelFormat::pf24bit;
  size_t bytes_per_pixel = 3;
  uint32_t width = 0;
  uint32_t height = 0;
  // Without alpha the image is opaque: these are the bytes to copy (A is 255).
  bool opaque = true;
  std::vector<uint8_t> bytes;
  // With alpha, for each target byte: the source's share, its colour times its alpha (for A:
  // 255 times alpha), and the weight of what was there, 255 minus alpha. Per row, the pixels
  // from row_begin to row_end are those not fully transparent: the rest leave the target as it
  // is.
  std::vector<uint16_t> share;
  std::vector<uint8_t> keep;
  std::vector<uint32_t> row_begin;
  std::vector<uint32_t> row_end;
};

// target[i] = (share[i] + target[i] * keep[i] + 127) / 255 for count bytes: the rounded blend of
// a straight-alpha colour that BlendPixel makes, byte for byte. Every sum stays below 65,536, so
// it runs in 16-bit lanes, where x / 255 is (x + 1 + (x >> 8)) >> 8 exactly.
inline void BlendBytes(uint8_t* target, const uint16_t* share, const uint8_t* keep, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(127);
  const __m128i one = _mm_set1_epi16(1);
  const auto divide_by_255 = [&](__m128i x) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
    const __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + i));
    const __m128i low_share = _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + i));
    const __m128i high_share = _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + i + 8));
    const __m128i low = _mm_add_epi16(
        _mm_add_epi16(
            _mm_mullo_epi16(_mm_unpacklo_epi8(old, zero), _mm_unpacklo_epi8(weight, zero)),
            low_share),
        round);
    const __m128i high = _mm_add_epi16(
        _mm_add_epi16(
            _mm_mullo_epi16(_mm_unpackhi_epi8(old, zero), _mm_unpackhi_epi8(weight, zero)),
            high_share),
        round);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                     _mm_packus_epi16(divide_by_255(low), divide_by_255(high)));
  }
#endif
  for (; i < count; ++i) {
    const unsigned x = share[i] + unsigned{target[i]} * keep[i] + 127u;
    target[i] = static_cast<uint8_t>((x + 1u + (x >> 8)) >> 8);
  }
}
