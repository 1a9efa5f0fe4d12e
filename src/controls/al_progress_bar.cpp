#include "controls/al_progress_bar.h"

#include <algorithm>

#include "toolkit/canvas.h"

namespace {

// Rectangles from offsets and image sizes are computed in 64 bits and kept within +-2^30, so
// that no extreme offset overflows and every width and height still fits 32 bits. Any pixel
// that far out lies outside every control anyway.
int32_t Clamp(int64_t value) {
  constexpr int64_t kFar = int64_t{1} << 30;
  return static_cast<int32_t>(std::clamp(value, -kFar, kFar));
}

TRect Rect64(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {Clamp(left), Clamp(top), Clamp(right), Clamp(bottom)};
}

TRect ImageRect(const TPngImage& image, int64_t left, int64_t top) {
  return Rect64(left, top, left + image.Width(), top + image.Height());
}

bool Horizontal(TProgressDirection direction) {
  return direction == TProgressDirection::pdLeftToRight ||
         direction == TProgressDirection::pdRightToLeft;
}

}  // namespace

TALProgressBar::TALProgressBar(TControl* owner) : TGraphicControl(owner) {
  SetBounds(Left(), Top(), 200, 20);
}

// The product is taken in 64 bits; a product beyond that (positions far above any byte count)
// is taken in 128 bits rather than wrapping, which gives the same w wherever 64 bits suffice.
int32_t TALProgressBar::FillLength() const {
  if (position_ <= min_ || max_ <= min_) return 0;
  const int64_t length = Horizontal(direction_) ? Width() : Height();
  int64_t done = 0;
  int64_t range = 0;
  int64_t product = 0;
  __int128 w = 0;
  if (!__builtin_sub_overflow(position_, min_, &done) &&
      !__builtin_sub_overflow(max_, min_, &range) &&
      !__builtin_mul_overflow(done, length, &product)) {
    w = product / range;
  } else {
    w = (static_cast<__int128>(position_) - min_) * length / (static_cast<__int128>(max_) - min_);
  }
  return static_cast<int32_t>(std::min<__int128>(w, length));
}

TRect TALProgressBar::BarRect(int32_t w) const {
  const int32_t width = Width();
  const int32_t height = Height();
  switch (direction_) {
    case TProgressDirection::pdLeftToRight:
      return {0, 0, w, height};
    case TProgressDirection::pdRightToLeft:
      return {width - w, 0, width, height};
    case TProgressDirection::pdTopToBottom:
      return {0, 0, width, w};
    case TProgressDirection::pdBottomToTop:
      return {0, height - w, width, height};
  }
  return {};
}

// Centred across the bar and on its moving edge along it; the halves truncate, so an odd side
// along the bar comes out one pixel shorter than the image.
TRect TALProgressBar::PeakRect(int32_t w) const {
  const int64_t width = Width();
  const int64_t height = Height();
  const int64_t pw = peak_.Width();
  const int64_t ph = peak_.Height();
  const int64_t px = peak_x_;
  const int64_t py = peak_y_;
  switch (direction_) {
    case TProgressDirection::pdLeftToRight:
      return Rect64(w - pw / 2 + px, (height - ph) / 2 + py, w + pw / 2 + px,
                    (height + ph) / 2 + py);
    case TProgressDirection::pdRightToLeft:
      return Rect64(width - w - pw / 2 + px, (height - ph) / 2 + py, width - w + pw / 2 + px,
                    (height + ph) / 2 + py);
    case TProgressDirection::pdTopToBottom:
      return Rect64((width - pw) / 2 + px, w - ph / 2 + py, (width + pw) / 2 + px, w + ph / 2 + py);
    case TProgressDirection::pdBottomToTop:
      return Rect64((width - pw) / 2 + px, height - w - ph / 2 + py, (width + pw) / 2 + px,
                    height - w + ph / 2 + py);
  }
  return {};
}

// Layers bottom to top: background, bar, peak, decoration, composed in the back buffer, whose
// pixels outside the background stay as the last paint left them. A bar image smaller than
// the control (or none) reveals only what it has.
void TALProgressBar::Paint() {
  TGraphicControl::Paint();
  back_buffer_.SetSize(static_cast<uint32_t>(Width()), static_cast<uint32_t>(Height()));
  TCanvas buffer(back_buffer_);
  buffer.StretchDraw(ImageRect(background_, 0, 0), background_);
  if (position_ > min_ && max_ > min_) {
    const int32_t w = FillLength();
    const TRect bar = BarRect(w);
    buffer.CopyRect(bar, bar_, bar);
    if (!peak_.Empty() && position_ < max_) buffer.StretchDraw(PeakRect(w), peak_);
  }
  if (!decoration_.Empty())
    buffer.StretchDraw(ImageRect(decoration_, decoration_x_, decoration_y_), decoration_);
  Canvas().CopyRect(ClientRect(), back_buffer_, ClientRect());
}

void TALProgressBar::SetBackground(const TPngImage& image) {
  background_ = image;
  background_.RemoveAlpha();
  SetBounds(Left(), Top(), static_cast<int32_t>(background_.Width()),
            static_cast<int32_t>(background_.Height()));
  Changed();
}

void TALProgressBar::SetBar(const TPngImage& image) {
  bar_ = image;
  bar_.RemoveAlpha();
  Changed();
}

void TALProgressBar::SetPeak(const TPngImage& image) {
  peak_ = image;
  Changed();
}

void TALProgressBar::SetDecoration(const TPngImage& image) {
  decoration_ = image;
  Changed();
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  direction_ = direction;
  Changed();
}

void TALProgressBar::SetPosition(int64_t position) {
  position_ = position;
  Changed();
}

void TALProgressBar::SetMin(int64_t min) {
  min_ = min;
  Changed();
}

void TALProgressBar::SetMax(int64_t max) {
  max_ = max;
  Changed();
}

void TALProgressBar::SetPeakX(int32_t x) {
  peak_x_ = x;
  Changed();
}

void TALProgressBar::SetPeakY(int32_t y) {
  peak_y_ = y;
  Changed();
}

void TALProgressBar::SetDecorX(int32_t x) {
  decoration_x_ = x;
  Changed();
}

void TALProgressBar::SetDecorY(int32_t y) {
  decoration_y_ = y;
  Changed();
}

// Repaints at once where the bar has a surface of its own and asks its form for a repaint.
void TALProgressBar::Changed() {
  Invalidate();
  Repaint();
}
