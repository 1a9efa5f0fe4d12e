#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/rect.h"

// One byte per pixel of a window, black (0) or white (255): white where a press drags the window.
class THitMask {
 public:
  THitMask() = default;
  // Black, width x height.
  THitMask(int32_t width, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void FillWhite(const TRect& rect);
  // Outside the mask reads as black.
  uint8_t Pixel(int32_t x, int32_t y) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
};
