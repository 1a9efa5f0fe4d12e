#pragma once

#include <cstdint>

#include "toolkit/bitmap.h"
#include "toolkit/graphic_control.h"
#include "toolkit/png_image.h"

enum class TProgressDirection { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };

// The skinned progress bar, drawn from PNG images: the background, the part of the full-length
// bar image up to the position, a peak riding on the bar's moving end, and a decoration over
// all. Positions are 64-bit, since the update engine feeds it byte counts. Every setter paints
// at once; each paint is composed off screen and copied to the canvas in one step.
class TALProgressBar : public TGraphicControl {
 public:
  explicit TALProgressBar(TControl* owner = nullptr);

  void Paint() override;

  // The images, for loading in place as a form description does: no repaint, no resizing,
  // transparency kept.
  TPngImage& Bar() { return bar_; }
  TPngImage& Background() { return background_; }
  TPngImage& Peak() { return peak_; }
  TPngImage& Decoration() { return decoration_; }

  // Takes a copy without its transparency and gives the control the image's size.
  void SetBackground(const TPngImage& image);
  // Takes a copy without its transparency.
  void SetBar(const TPngImage& image);
  void SetPeak(const TPngImage& image);
  void SetDecoration(const TPngImage& image);

  TProgressDirection Direction() const { return direction_; }
  void SetProgressDirection(TProgressDirection direction);
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position);
  int64_t Min() const { return min_; }
  void SetMin(int64_t min);
  int64_t Max() const { return max_; }
  void SetMax(int64_t max);
  int32_t PeakOffsetX() const { return peak_x_; }
  void SetPeakX(int32_t x);
  int32_t PeakOffsetY() const { return peak_y_; }
  void SetPeakY(int32_t y);
  int32_t DecorationOffsetX() const { return decoration_x_; }
  void SetDecorX(int32_t x);
  int32_t DecorationOffsetY() const { return decoration_y_; }
  void SetDecorY(int32_t y);

  // The fill length along the bar for the current values, 0 when no bar is drawn.
  int32_t FillLength() const;

 private:
  void Changed();
  TRect BarRect(int32_t w) const;
  TRect PeakRect(int32_t w) const;

  TPngImage bar_;
  TPngImage background_;
  TPngImage peak_;
  TPngImage decoration_;
  TBitmap back_buffer_{0, 0, TPixelFormat::pf24bit};
  int32_t peak_x_ = 0;
  int32_t peak_y_ = 0;
  int32_t decoration_x_ = 0;
  int32_t decoration_y_ = 0;
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  TProgressDirection direction_ = TProgressDirection::pdLeftToRight;
};
