#include "toolkit/region.h"

#include <algorithm>
#include <cstddef>

TRegion::TRegion(int32_t width, int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      inside_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void TRegion::AddRect(const TRect& rect) {
  const TRect area = Intersect(rect, {0, 0, width_, height_});
  if (area.IsEmpty()) return;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const auto row = inside_.begin() + static_cast<std::ptrdiff_t>(y) * width_;
    std::fill(row + area.left, row + area.right, uint8_t{1});
  }
}

void TRegion::XorPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  inside_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] ^= 1;
}

bool TRegion::IsEmpty() const {
  return std::find(inside_.begin(), inside_.end(), uint8_t{1}) == inside_.end();
}

std::vector<TRect> TRegion::Runs() const {
  std::vector<TRect> runs;
  for (int32_t y = 0; y < height_; ++y) {
    int32_t x = 0;
    while (x < width_) {
      while (x < width_ && !Contains(x, y)) ++x;
      const int32_t start = x;
      while (x < width_ && Contains(x, y)) ++x;
      if (x > start) runs.push_back({start, y, x, y + 1});
    }
  }
  return runs;
}
