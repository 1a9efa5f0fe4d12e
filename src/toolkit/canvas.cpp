#include "toolkit/canvas.h"

#include <cstring>

#include "toolkit/png_image.h"
#include "toolkit/stretch_blend.h"

TCanvas::TCanvas(TBitmap& surface) {
  SetSurface(&surface, 0, 0,
             {0, 0, static_cast<int32_t>(surface.Width()), static_cast<int32_t>(surface.Height())});
}

void TCanvas::SetSurface(TBitmap* surface, int32_t origin_x, int32_t origin_y, const TRect& clip) {
  surface_ = surface;
  origin_x_ = origin_x;
  origin_y_ = origin_y;
  clip_ = clip;
}

TRect TCanvas::ToSurface(const TRect& rect) const {
  return {rect.left + origin_x_, rect.top + origin_y_, rect.right + origin_x_,
          rect.bottom + origin_y_};
}

void TCanvas::StretchDraw(const TRect& dest, const TGraphic& graphic) {
  if (!surface_ || graphic.Empty()) return;
  graphic.StretchDrawOn(*surface_, ToSurface(dest), ToSurface(clip_));
}

// Copies by mapping dest onto source_rect; read(target pixel, source x, source y) writes one
// pixel. Source pixels outside the source image are skipped, never read: an unscaled copy trims
// both rectangles to the source first, a scaled one checks every pixel.
template <typename Read, typename ReadRow>
void TCanvas::CopyFrom(TRect dest, uint32_t source_width, uint32_t source_height, TRect source_rect,
                       Read read, ReadRow read_row) {
  if (!surface_ || source_rect.IsEmpty()) return;
  if (dest.Width() == source_rect.Width() && dest.Height() == source_rect.Height()) {
    const TRect inside = Intersect(source_rect, {0, 0, static_cast<int32_t>(source_width),
                                                 static_cast<int32_t>(source_height)});
    if (inside.IsEmpty()) return;
    dest = {dest.left + inside.left - source_rect.left, dest.top + inside.top - source_rect.top,
            dest.right + inside.right - source_rect.right,
            dest.bottom + inside.bottom - source_rect.bottom};
    source_rect = inside;
  }
  const auto sw = static_cast<uint32_t>(source_rect.Width());
  const auto sh = static_cast<uint32_t>(source_rect.Height());
  // Unscaled, source_rect now lies inside the source: whole rows can be read.
  if (ApplyUnscaledRows(*surface_, ToSurface(dest), ToSurface(clip_), sw, sh,
                        [&](uint8_t* pixel, uint32_t x, uint32_t y, uint32_t count) {
                          read_row(pixel, static_cast<uint32_t>(source_rect.left) + x,
                                   static_cast<uint32_t>(source_rect.top) + y, count);
                        })) {
    return;
  }
  StretchApply(*surface_, ToSurface(dest), ToSurface(clip_), sw, sh,
               [&](uint8_t* pixel, uint32_t x, uint32_t y) {
                 const int64_t sx = int64_t{source_rect.left} + x;
                 const int64_t sy = int64_t{source_rect.top} + y;
                 if (sx < 0 || sy < 0 || sx >= source_width || sy >= source_height) return;
                 read(pixel, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
               });
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& source_rect) {
  if (!surface_) return;
  const bool target_alpha = surface_->PixelFormat() == TPixelFormat::pf32bit;
  const bool source_alpha = source.PixelFormat() == TPixelFormat::pf32bit;
  const size_t step = source.BytesPerPixel();
  const auto read = [&](uint8_t* pixel, uint32_t x, uint32_t y) {
    const uint8_t* p = source.Scanline(y).data() + x * step;
    pixel[0] = p[0];
    pixel[1] = p[1];
    pixel[2] = p[2];
    if (target_alpha) pixel[3] = source_alpha ? p[3] : 255;
  };
  // Bitmaps of one format hold their pixels alike: a row is a plain copy. A bitmap copied onto
  // itself goes pixel by pixel, as before, whatever the overlap makes of that.
  const size_t target_step = surface_->BytesPerPixel();
  const bool plain_copy = target_step == step && &source != surface_;
  const auto read_row = [&](uint8_t* pixel, uint32_t x, uint32_t y, uint32_t count) {
    if (plain_copy) {
      std::memcpy(pixel, source.Scanline(y).data() + x * step, count * step);
      return;
    }
    for (uint32_t i = 0; i < count; ++i, pixel += target_step) read(pixel, x + i, y);
  };
  CopyFrom(dest, source.Width(), source.Height(), source_rect, read, read_row);
}

void TCanvas::CopyRect(const TRect& dest, const TPngImage& source, const TRect& source_rect) {
  if (!surface_) return;
  const bool target_alpha = surface_->PixelFormat() == TPixelFormat::pf32bit;
  const auto read = [&](uint8_t* pixel, uint32_t x, uint32_t y) {
    const uint8_t* p = source.Pixel(x, y).data();
    pixel[0] = p[2];
    pixel[1] = p[1];
    pixel[2] = p[0];
    if (target_alpha) pixel[3] = 255;
  };
  // An opaque image keeps its pixels in the target's byte order as well: a row is a plain copy.
  const size_t target_step = surface_->BytesPerPixel();
  std::shared_ptr<const PreparedPixels> prepared;
  const auto read_row = [&](uint8_t* pixel, uint32_t x, uint32_t y, uint32_t count) {
    if (source.HasAlpha()) {
      for (uint32_t i = 0; i < count; ++i, pixel += target_step) read(pixel, x + i, y);
      return;
    }
    if (!prepared) prepared = source.PreparedFor(surface_->PixelFormat());
    std::memcpy(pixel, &prepared->bytes[(size_t{y} * source.Width() + x) * target_step],
                count * target_step);
  };
  CopyFrom(dest, source.Width(), source.Height(), source_rect, read, read_row);
}
