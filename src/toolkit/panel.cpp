#include "toolkit/panel.h"

#include "toolkit/canvas.h"

void TPanel::Paint() {
  TBitmap fill(1, 1, TPixelFormat::pf24bit);
  fill.Fill(color_);
  Canvas().StretchDraw(ClientRect(), fill);
}
