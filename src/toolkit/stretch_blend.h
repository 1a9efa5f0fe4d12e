#pragma once

#include <cstdint>

#include "toolkit/bitmap.h"
#include "toolkit/rect.h"

// Blends one straight-alpha colour over a target pixel (B, G, R[, A]). Rounded to nearest so
// that alpha 255 gives the source exactly and alpha 0 leaves the target exactly as it was.
inline void BlendPixel(uint8_t* target, bool target_alpha, TColor source) {
  const unsigned a = source.a;
  if (a == 0) return;  // skins are mostly fully opaque or fully clear: both are cheap
  if (a == 255) {
    target[0] = source.b;
    target[1] = source.g;
    target[2] = source.r;
    if (target_alpha) target[3] = 255;
    return;
  }
  const unsigned keep = 255 - a;
  target[0] = static_cast<uint8_t>((source.b * a + target[0] * keep + 127) / 255);
  target[1] = static_cast<uint8_t>((source.g * a + target[1] * keep + 127) / 255);
  target[2] = static_cast<uint8_t>((source.r * a + target[2] * keep + 127) / 255);
  if (target_alpha) target[3] = static_cast<uint8_t>(a + (target[3] * keep + 127) / 255);
}

// Maps every pixel of target inside dest and clip to the source pixel that nearest-neighbour
// scaling of a source_width x source_height image into dest puts there, and calls
// put(target pixel, source x, source y) for it. A dest or a source with no area does nothing.
template <typename Put>
void StretchApply(TBitmap& target, const TRect& dest, const TRect& clip, uint32_t source_width,
                  uint32_t source_height, Put put) {
  if (dest.IsEmpty() || source_width == 0 || source_height == 0) return;
  const TRect bounds{0, 0, static_cast<int32_t>(target.Width()),
                     static_cast<int32_t>(target.Height())};
  const TRect area = Intersect(Intersect(dest, clip), bounds);
  if (area.IsEmpty()) return;
  const size_t step = target.BytesPerPixel();
  const int64_t dw = dest.Width();
  const int64_t dh = dest.Height();
  // The common unscaled case walks the source along with the target, without any division.
  const bool unscaled = dw == source_width && dh == source_height;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const auto sy = static_cast<uint32_t>(unscaled ? y - dest.top
                                                   : (y - dest.top) * int64_t{source_height} / dh);
    uint8_t* pixel = target.Scanline(static_cast<uint32_t>(y)).data() + area.left * step;
    if (unscaled) {
      auto sx = static_cast<uint32_t>(area.left - dest.left);
      for (int32_t x = area.left; x < area.right; ++x, pixel += step) put(pixel, sx++, sy);
      continue;
    }
    for (int32_t x = area.left; x < area.right; ++x, pixel += step)
      put(pixel, static_cast<uint32_t>((x - dest.left) * int64_t{source_width} / dw), sy);
  }
}

// Scales a source into dest as StretchApply does and blends each covered pixel of target with
// sample(source x, source y).
template <typename Sample>
void StretchBlend(TBitmap& target, const TRect& dest, const TRect& clip, uint32_t source_width,
                  uint32_t source_height, Sample sample) {
  const bool target_alpha = target.PixelFormat() == TPixelFormat::pf32bit;
  StretchApply(target, dest, clip, source_width, source_height,
               [&](uint8_t* pixel, uint32_t x, uint32_t y) {
                 BlendPixel(pixel, target_alpha, sample(x, y));
               });
}

// StretchApply's unscaled case a row at a time. When dest has the source's size, calls
// row(first target pixel, source x, source y, count) for each row of target inside dest and
// clip, and returns true; the count pixels from source x on map to the count target pixels.
// Returns false, doing nothing, when dest's size differs from the source's.
template <typename Row>
bool ApplyUnscaledRows(TBitmap& target, const TRect& dest, const TRect& clip, uint32_t source_width,
                       uint32_t source_height, Row row) {
  if (dest.Width() != int64_t{source_width} || dest.Height() != int64_t{source_height}) {
    return false;
  }
  const TRect bounds{0, 0, static_cast<int32_t>(target.Width()),
                     static_cast<int32_t>(target.Height())};
  const TRect area = Intersect(Intersect(dest, clip), bounds);
  if (area.IsEmpty()) return true;
  const size_t step = target.BytesPerPixel();
  const auto sx = static_cast<uint32_t>(area.left - dest.left);
  const auto count = static_cast<uint32_t>(area.Width());
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint8_t* pixel =
        target.Scanline(static_cast<uint32_t>(y)).data() + static_cast<size_t>(area.left) * step;
    row(pixel, sx, static_cast<uint32_t>(y - dest.top), count);
  }
  return true;
}
