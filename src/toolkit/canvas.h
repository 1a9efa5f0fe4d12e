#pragma once

#include "toolkit/bitmap.h"
#include "toolkit/rect.h"

class TGraphic;
class TPngImage;

// Draws on a bitmap through a coordinate origin and a clip rectangle: a control's canvas draws
// on the surface of the window it sits in, in the control's own coordinates, and never outside
// the control. A canvas without a surface draws nothing.
class TCanvas {
 public:
  TCanvas() = default;
  explicit TCanvas(TBitmap& surface);

  // Draws on surface with (0, 0) at origin_x, origin_y of it and nothing outside clip, which is
  // in the canvas's own coordinates. nullptr detaches the canvas.
  void SetSurface(TBitmap* surface, int32_t origin_x, int32_t origin_y, const TRect& clip);
  TBitmap* Surface() const { return surface_; }

  // Draws the whole graphic scaled into dest, blended by its own transparency. An empty
  // graphic draws nothing.
  void StretchDraw(const TRect& dest, const TGraphic& graphic);
  // Copies the pixels of source_rect of source to dest (scaled when the sizes differ) without
  // blending: the colours replace what was there, and in 32 bits the alpha as well. Parts of
  // source_rect outside the source are not copied.
  void CopyRect(const TRect& dest, const TBitmap& source, const TRect& source_rect);
  // The same for a PNG image's stored pixels; its alpha, if any, is ignored.
  void CopyRect(const TRect& dest, const TPngImage& source, const TRect& source_rect);

 private:
  TRect ToSurface(const TRect& rect) const;
  template <typename Read, typename ReadRow>
  void CopyFrom(TRect dest, uint32_t source_width, uint32_t source_height, TRect source_rect,
                Read read, ReadRow read_row);

  TBitmap* surface_ = nullptr;
  int32_t origin_x_ = 0;
  int32_t origin_y_ = 0;
  TRect clip_;
};
