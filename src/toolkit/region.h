#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/rect.h"

// A set of pixels of a window, built from rectangles and single pixels the way the window
// region calls combine them (union of rectangles, exclusive or of pixels), and held as one bit
// per pixel of the window's area: parts outside the window are clipped away, as the system
// clips a window's region by the window itself.
class TRegion {
 public:
  TRegion() = default;
  TRegion(int32_t width, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TRect Bounds() const { return {0, 0, width_, height_}; }

  // Union with the rectangle.
  void AddRect(const TRect& rect);
  // Exclusive or with the 1 x 1 square at (x, y).
  void XorPixel(int32_t x, int32_t y);
  // Inline: painting asks it for every pixel of a frame.
  bool Contains(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    return inside_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] !=
           0;
  }
  bool IsEmpty() const;

  // The region as rectangles in rows from the top, each a run of pixels of one row, left to
  // right: the banded order the system's region data wants.
  std::vector<TRect> Runs() const;

  friend bool operator==(const TRegion&, const TRegion&) = default;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> inside_;
};
