#pragma once

#include "toolkit/canvas.h"
#include "toolkit/control.h"

// A window-less control that paints itself on the surface of the window it sits in through its
// Canvas, in its own coordinates and clipped to its bounds. The window backend attaches the
// surface; tests attach a bitmap of their own.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TControl* owner = nullptr) : TControl(owner) {}

  // Paints on surface at the control's bounds from now on; nullptr detaches. Paints nothing yet.
  void AttachSurface(TBitmap* surface);
  TCanvas& Canvas() { return canvas_; }

  // Paints now when invalidated, visible and on a surface.
  void Update();
  // Paints now when visible and on a surface.
  void Repaint();
  // Draws the control on its canvas; the base draws nothing.
  virtual void Paint() {}
  // Paints once on surface (a form's back buffer) at the control's bounds, touching nothing
  // outside clip (in surface coordinates); the attached surface, if any, is kept.
  void PaintOn(TBitmap& surface, const TRect& clip);

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;

 private:
  void AimCanvas();

  TBitmap* surface_ = nullptr;
  TCanvas canvas_;
};
