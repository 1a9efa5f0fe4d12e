#pragma once

#include "toolkit/bitmap.h"
#include "toolkit/png_image.h"

// A colour no fixture image uses: pixels that still hold it were not painted.
inline constexpr TColor kSentinel{1, 254, 3, 255};

inline TBitmap SentinelSurface(uint32_t width, uint32_t height,
                               TPixelFormat format = TPixelFormat::pf24bit) {
  TBitmap surface(width, height, format);
  surface.Fill(kSentinel);
  return surface;
}

inline TPngImage SolidImage(uint32_t width, uint32_t height, TColor colour, bool alpha = false) {
  TPngImage image(width, height, alpha);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      auto p = image.Pixel(x, y);
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      if (alpha) p[3] = colour.a;
    }
  return image;
}
