#include "toolkit/bitmap.h"

#include <algorithm>
#include <cstring>

#include "toolkit/stretch_blend.h"

namespace {

size_t StrideFor(uint32_t width, size_t bytes_per_pixel) {
  return (size_t{width} * bytes_per_pixel + 3) & ~size_t{3};
}

}  // namespace

TBitmap::TBitmap(uint32_t width, uint32_t height, TPixelFormat format) : format_(format) {
  SetSize(width, height);
}

void TBitmap::SetSize(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_) return;
  const size_t stride = StrideFor(width, BytesPerPixel());
  std::vector<uint8_t> pixels(stride * height);
  const size_t shared_bytes = std::min(width, width_) * BytesPerPixel();
  for (uint32_t y = 0; y < std::min(height, height_); ++y)
    std::memcpy(pixels.data() + y * stride, pixels_.data() + y * stride_, shared_bytes);
  width_ = width;
  height_ = height;
  stride_ = stride;
  pixels_ = std::move(pixels);
}

void TBitmap::Fill(TColor colour) {
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x) SetPixel(x, y, colour);
}

TColor TBitmap::Pixel(uint32_t x, uint32_t y) const {
  const uint8_t* p = Scanline(y).subspan(x * BytesPerPixel(), BytesPerPixel()).data();
  return {p[2], p[1], p[0], format_ == TPixelFormat::pf32bit ? p[3] : uint8_t{255}};
}

void TBitmap::SetPixel(uint32_t x, uint32_t y, TColor colour) {
  uint8_t* p = Scanline(y).subspan(x * BytesPerPixel(), BytesPerPixel()).data();
  p[0] = colour.b;
  p[1] = colour.g;
  p[2] = colour.r;
  if (format_ == TPixelFormat::pf32bit) p[3] = colour.a;
}

std::span<uint8_t> TBitmap::Scanline(uint32_t y) {
  return std::span<uint8_t>(pixels_).subspan(y * stride_, width_ * BytesPerPixel());
}

std::span<const uint8_t> TBitmap::Scanline(uint32_t y) const {
  return std::span<const uint8_t>(pixels_).subspan(y * stride_, width_ * BytesPerPixel());
}

std::unique_ptr<TGraphic> TBitmap::Clone() const { return std::make_unique<TBitmap>(*this); }

void TBitmap::StretchDrawOn(TBitmap& target, const TRect& dest, const TRect& clip) const {
  StretchBlend(target, dest, clip, width_, height_,
               [this](uint32_t x, uint32_t y) { return Pixel(x, y); });
}
