#include "toolkit/image.h"

TImage::TImage(TControl* owner) : TGraphicControl(owner) {
  picture_.OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  if (auto_size_) PictureChanged();
}

// An empty picture leaves the size alone, as there is nothing to take it from.
void TImage::PictureChanged() {
  if (auto_size_ && !picture_.Empty()) {
    SetBounds(Left(), Top(), static_cast<int32_t>(picture_.Width()),
              static_cast<int32_t>(picture_.Height()));
  }
  Invalidate();
}

void TImage::Paint() {
  if (picture_.Empty()) return;
  const TRect own{0, 0, static_cast<int32_t>(picture_.Width()),
                  static_cast<int32_t>(picture_.Height())};
  Canvas().StretchDraw(own, *picture_.Graphic());
}
