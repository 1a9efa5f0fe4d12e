#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/graphic.h"

enum class TPixelFormat { pf24bit, pf32bit };

// A colour with straight (not premultiplied) alpha; 255 is opaque.
struct TColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  friend bool operator==(const TColor&, const TColor&) = default;
};

// A drawing surface in memory, rows from the top: 24 bits per pixel (B, G, R) or 32 (B, G, R, A
// with straight alpha), the byte order of Windows device-independent bitmaps. Rows are padded
// to a multiple of 4 bytes so that a Windows backend can hand the memory to GDI as it is.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;
  TBitmap(uint32_t width, uint32_t height, TPixelFormat format = TPixelFormat::pf24bit);
  TBitmap(const TBitmap&) = default;
  TBitmap& operator=(const TBitmap&) = default;

  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  size_t BytesPerPixel() const { return format_ == TPixelFormat::pf32bit ? 4 : 3; }
  size_t Stride() const { return stride_; }

  // Changes the size; the pixels the old and the new size share keep their colour, new pixels
  // are black (and transparent in 32 bits). The same size changes nothing.
  void SetSize(uint32_t width, uint32_t height);
  void Fill(TColor colour);
  TColor Pixel(uint32_t x, uint32_t y) const;
  void SetPixel(uint32_t x, uint32_t y, TColor colour);
  // Row y (0 at the top), Width() * BytesPerPixel() bytes, without the padding.
  std::span<uint8_t> Scanline(uint32_t y);
  std::span<const uint8_t> Scanline(uint32_t y) const;

  friend bool operator==(const TBitmap& a, const TBitmap& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.format_ == b.format_ &&
           a.pixels_ == b.pixels_;
  }

  std::unique_ptr<TGraphic> Clone() const override;
  // 32-bit bitmaps blend by their alpha; 24-bit ones are opaque.
  void StretchDrawOn(TBitmap& target, const TRect& dest, const TRect& clip) const override;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  size_t stride_ = 0;
  std::vector<uint8_t> pixels_;
};
