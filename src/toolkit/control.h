#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/object.h"
#include "toolkit/rect.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during a mouse event, as bit flags.
using TShiftState = uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;

using TMouseEvent =
    std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;

// The base of every control: identity (Name, Owner, Parent), the meaning-carrying Tag, bounds
// in the parent's coordinates, the visible and enabled states, and the mouse input a window
// backend routes to it. Controls belong to the window thread; nothing here is safe to call from
// another. The owner is recorded, not obeyed: a control's lifetime is its C++ owner's business.
class TControl : public TObject {
 public:
  explicit TControl(TControl* owner = nullptr) : owner_(owner) {}

  const std::u16string& Name() const { return name_; }
  void SetName(std::u16string name) { name_ = std::move(name); }
  TControl* Owner() const { return owner_; }
  TControl* Parent() const { return parent_; }
  void SetParent(TControl* parent) { parent_ = parent; }

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Negative sizes are taken as 0.
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  void SetLeft(int32_t left) { SetBounds(left, top_, width_, height_); }
  void SetTop(int32_t top) { SetBounds(left_, top, width_, height_); }
  void SetWidth(int32_t width) { SetBounds(left_, top_, width, height_); }
  void SetHeight(int32_t height) { SetBounds(left_, top_, width_, height); }
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  TRect ClientRect() const { return {0, 0, width_, height_}; }

  // Asks for a repaint: the control is marked, and its parent (the form) learns which area of it
  // must be painted anew; the window backend paints it when it next paints (without a form,
  // whoever holds the surface calls Update).
  virtual void Invalidate();
  bool Invalidated() const { return invalid_; }
  // A child's area (in this control's coordinates) needs painting. Forms repaint it; other
  // controls have nothing to do.
  virtual void InvalidateChildArea(const TRect& /*area*/) {}
  // The form's window started or stopped being seen (on the screen, neither hidden, minimised
  // nor wholly beyond the screen's edges). A control that animates rests while nothing shows it.
  virtual void ShowingChanged(bool /*showing*/) {}

  // Mouse input, routed here by the window backend in the control's own coordinates. The base
  // handlers raise the events; a left press and release inside the control is a click.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  void MouseEnter();
  void MouseLeave();
  // A click that does not come from the mouse (a key): OnClick, when the control is visible and
  // enabled, as a mouse could click it only then.
  void Click();

  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnClick;

 protected:
  void Validated() { invalid_ = false; }
  // Records new bounds without any repaint or notification.
  void StoreBounds(int32_t left, int32_t top, int32_t width, int32_t height);

 private:
  TControl* owner_ = nullptr;
  TControl* parent_ = nullptr;
  std::u16string name_;
  int tag_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool invalid_ = true;
  bool left_pressed_ = false;
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
