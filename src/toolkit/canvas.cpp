#include "toolkit/canvas.h"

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
// pixel. Source pixels outside the source image are skipped, never read.
template <typename Read>
void TCanvas::CopyFrom(const TRect& dest, uint32_t source_width, uint32_t source_height,
                       const TRect& source_rect, Read read) {
  if (!surface_ || source_rect.IsEmpty()) return;
  const auto sw = static_cast<uint32_t>(source_rect.Width());
  const auto sh = static_cast<uint32_t>(source_rect.Height());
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
  CopyFrom(dest, source.Width(), source.Height(), source_rect,
           [&](uint8_t* pixel, uint32_t x, uint32_t y) {
             const TColor c = source.Pixel(x, y);
             pixel[0] = c.b;
             pixel[1] = c.g;
             pixel[2] = c.r;
             if (target_alpha) pixel[3] = c.a;
           });
}

void TCanvas::CopyRect(const TRect& dest, const TPngImage& source, const TRect& source_rect) {
  if (!surface_) return;
  const bool target_alpha = surface_->PixelFormat() == TPixelFormat::pf32bit;
  CopyFrom(dest, source.Width(), source.Height(), source_rect,
           [&](uint8_t* pixel, uint32_t x, uint32_t y) {
             const uint8_t* p = source.Pixel(x, y).data();
             pixel[0] = p[2];
             pixel[1] = p[1];
             pixel[2] = p[0];
             if (target_alpha) pixel[3] = 255;
           });
}
