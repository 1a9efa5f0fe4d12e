#include "toolkit/control.h"

#include <algorithm>

void TControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  invalid_ = true;
  if (parent_) parent_->InvalidateChildArea(BoundsRect());  // shown or uncovered alike
}

void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

void TControl::Invalidate() {
  invalid_ = true;
  if (parent_) parent_->InvalidateChildArea(BoundsRect());
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  if (parent_) parent_->InvalidateChildArea(BoundsRect());  // the area it leaves
  StoreBounds(left, top, width, height);
  Invalidate();
}

void TControl::StoreBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) left_pressed_ = true;
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  const bool click = button == TMouseButton::mbLeft && left_pressed_ && enabled_ && x >= 0 &&
                     y >= 0 && x < width_ && y < height_;
  if (button == TMouseButton::mbLeft) left_pressed_ = false;
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
  if (click && OnClick) OnClick(this);
}

void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TControl::Click() {
  if (visible_ && enabled_ && OnClick) OnClick(this);
}
