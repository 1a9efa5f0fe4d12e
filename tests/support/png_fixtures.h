#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/memory_stream.h"
#include "toolkit/png_image.h"

// Small images with a pattern that differs per pixel, channel and seed, and their PNG files.
inline TPngImage PatternImage(uint32_t width, uint32_t height, bool alpha, uint8_t seed) {
  TPngImage image(width, height, alpha);
  for (uint32_t y = 0; y < height; ++y) {
    auto row = image.Scanline(y);
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<uint8_t>(seed * 31 + y * 17 + i * 7);
  }
  return image;
}

inline std::vector<uint8_t> PngFile(const TPngImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return {stream.Memory().begin(), stream.Memory().end()};
}
