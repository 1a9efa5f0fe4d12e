#include "app/hit_mask.h"

#include <algorithm>

THitMask::THitMask(int32_t width, int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void THitMask::FillWhite(const TRect& rect) {
  const TRect area = Intersect(rect, {0, 0, width_, height_});
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
    std::fill(pixels_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(area.left)),
              pixels_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(area.right)),
              uint8_t{255});
  }
}

uint8_t THitMask::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}
