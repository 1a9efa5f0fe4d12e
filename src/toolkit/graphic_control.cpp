#include "toolkit/graphic_control.h"

void TGraphicControl::AttachSurface(TBitmap* surface) {
  surface_ = surface;
  AimCanvas();
  Invalidate();
}

void TGraphicControl::AimCanvas() { canvas_.SetSurface(surface_, Left(), Top(), ClientRect()); }

void TGraphicControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  TControl::SetBounds(left, top, width, height);
  AimCanvas();
}

void TGraphicControl::Update() {
  if (Invalidated()) Repaint();
}

void TGraphicControl::Repaint() {
  if (!surface_ || !Visible()) return;
  Paint();
  Validated();
}

void TGraphicControl::PaintOn(TBitmap& surface, const TRect& clip) {
  const TRect own = Intersect(ClientRect(), {clip.left - Left(), clip.top - Top(),
                                             clip.right - Left(), clip.bottom - Top()});
  if (!Visible() || own.IsEmpty()) return;
  canvas_.SetSurface(&surface, Left(), Top(), own);
  Paint();
  AimCanvas();
  Validated();
}
