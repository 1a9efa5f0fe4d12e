#pragma once

#include <vector>

#include "toolkit/form.h"
#include "toolkit/form_window.h"

// The headless backend's window, for tests: it keeps what the form asked of the system (the
// region, the layered pixels, the colour key, the Z order among its peers) and paints into the
// form's back buffer when told, without a screen.
class HeadlessWindow final : public FormWindow {
 public:
  HeadlessWindow(TForm& form, const CreateParams& params);
  ~HeadlessWindow() override;

  void* Handle() const override { return const_cast<HeadlessWindow*>(this); }
  void Show() override { shown_ = true; }
  void Hide() override { shown_ = false; }
  void Minimize() override;
  void Restore() override;
  void SetBounds(const TRect& bounds) override;
  void MoveToTop(int32_t left, int32_t top) override;
  bool ScreenBounds(TRect& bounds) const override;
  void InvalidateArea(const TRect& area) override { invalid_.push_back(area); }
  void PaintInvalid() override;
  void SetRegion(const TRegion& region) override;
  void ShowLayered(const TBitmap& premultiplied) override;
  void SetColorKey(bool enabled, TColor colour) override;
  void SetCapture(bool captured) override { captured_ = captured; }
  void TrackMouseLeave() override {}
  intptr_t DefaultHandling(TMessage& message) override;
  void Destroy() override {}

  // The system moving the window (a drag): new top-left, then WM_MOVE to the form.
  void SystemMove(int32_t left, int32_t top);

  const CreateParams& Params() const { return params_; }
  bool Shown() const { return shown_ && !minimized_; }
  bool Captured() const { return captured_; }
  bool Layered() const { return layered_.has_value(); }
  const std::optional<TBitmap>& LayeredPixels() const { return layered_; }
  int LayeredUpdates() const { return layered_updates_; }
  const std::optional<TRegion>& Region() const { return region_; }
  std::optional<TColor> ColorKey() const { return color_key_; }
  const std::vector<TRect>& Invalid() const { return invalid_; }
  // The areas painted by the last PaintInvalid.
  const std::vector<TRect>& Painted() const { return painted_; }
  // Position in the Z order of all headless windows: higher is nearer the top.
  int ZOrder() const { return z_order_; }

 private:
  void SetMinimized(bool minimized);
  void MoveTo(int32_t left, int32_t top);

  TForm& form_;
  CreateParams params_;
  TRect bounds_;
  bool shown_ = false;
  bool minimized_ = false;
  bool captured_ = false;
  int layered_updates_ = 0;
  int z_order_ = 0;
  std::optional<TBitmap> layered_;
  std::optional<TRegion> region_;
  std::optional<TColor> color_key_;
  std::vector<TRect> invalid_;
  std::vector<TRect> painted_;
};

// The headless window of a form made by CreateForm (or AfterConstruction).
HeadlessWindow& HeadlessWindowOf(const TForm& form);
