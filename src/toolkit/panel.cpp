#include "toolkit/panel.h"

#include "toolkit/canvas.h"

void TPanel::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

void TPanel::Paint() {
  TBitmap fill(1, 1, TPixelFormat::pf24bit);
  fill.Fill(color_);
  Canvas().StretchDraw(ClientRect(), fill);
}
