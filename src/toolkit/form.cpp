#include "toolkit/form.h"

#include <algorithm>

#include "toolkit/dialogs.h"
#include "toolkit/graphic_control.h"
#include "toolkit/label.h"
#include "toolkit/uncaught_error.h"

namespace {

void FillRect(TBitmap& bitmap, const TRect& rect, TColor colour) {
  const size_t step = bitmap.BytesPerPixel();
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* pixel =
        bitmap.Scanline(static_cast<uint32_t>(y)).data() + static_cast<size_t>(rect.left) * step;
    for (int32_t x = rect.left; x < rect.right; ++x, pixel += step) {
      pixel[0] = colour.b;
      pixel[1] = colour.g;
      pixel[2] = colour.r;
      if (step == 4) pixel[3] = colour.a;
    }
  }
}

bool Inside(const TControl& control, int32_t x, int32_t y) {
  return x >= control.Left() && y >= control.Top() && x < control.Left() + control.Width() &&
         y < control.Top() + control.Height();
}

}  // namespace

TForm::TForm(TControl* owner) : TControl(owner) {}

TForm::~TForm() {
  DestroyControls();
  if (window_) window_->Destroy();
}

void TForm::DestroyControls() {
  hovered_ = nullptr;
  captured_ = nullptr;
  while (!controls_.empty()) {
    const TRect area = controls_.back()->BoundsRect();
    controls_.pop_back();
    InvalidateChildArea(area);
  }
}

void TForm::SendToBack(TControl* control) {
  const auto found = std::find_if(controls_.begin(), controls_.end(),
                                  [control](const auto& owned) { return owned.get() == control; });
  if (found == controls_.end()) return;
  std::rotate(controls_.begin(), found, found + 1);
  InvalidateChildArea(control->BoundsRect());
}

void TForm::AfterConstruction() {
  if (centred_) {
    const TRect screen = FormWindow::ScreenRect();
    StoreBounds(screen.left + (screen.Width() - Width()) / 2,
                screen.top + (screen.Height() - Height()) / 2, Width(), Height());
  }
  back_buffer_.SetSize(static_cast<uint32_t>(Width()), static_cast<uint32_t>(Height()));
  TForm* main = Application().MainForm();
  FormWindow::CreateParams params;
  params.className = class_name_;
  params.caption = caption_;
  params.bounds = BoundsRect();
  params.owner = main && main != this ? main->Window() : nullptr;
  params.taskbarButton = main == this;
  window_ = FormWindow::Create(*this, params);
  try {
    if (OnCreate) OnCreate(this);
  } catch (const ProcessExit&) {
    throw;
  } catch (...) {
    HandleUncaughtError(std::current_exception());
  }
  if (Visible() && window_) window_->Show();
}

void TForm::Dispatch(TMessage& message) { DefaultHandler(message); }

void TForm::DefaultHandler(TMessage& message) {
  const int32_t x = MessageX(message.LParam);
  const int32_t y = MessageY(message.LParam);
  switch (message.Msg) {
    case kWmPaint:
      if (window_) window_->PaintInvalid();
      return;
    case kWmEraseBkgnd:
      message.Result = 1;  // the paint covers every pixel: erasing first would only flicker
      return;
    case kWmMouseMove:
      if (!tracking_leave_ && window_) {
        window_->TrackMouseLeave();
        tracking_leave_ = true;
      }
      RouteMouseMove(x, y);
      return;
    case kWmMouseLeave:
      tracking_leave_ = false;
      RouteMouseLeave();
      return;
    case kWmLButtonDown:
      RouteButtonDown(TMouseButton::mbLeft, x, y);
      return;
    case kWmLButtonUp:
      RouteButtonUp(TMouseButton::mbLeft, x, y);
      return;
    case kWmRButtonDown:
      RouteButtonDown(TMouseButton::mbRight, x, y);
      return;
    case kWmRButtonUp:
      RouteButtonUp(TMouseButton::mbRight, x, y);
      return;
    case kWmMButtonDown:
      RouteButtonDown(TMouseButton::mbMiddle, x, y);
      return;
    case kWmMButtonUp:
      RouteButtonUp(TMouseButton::mbMiddle, x, y);
      return;
    case kWmKeyDown:
      // The system repeats a held key's press; a handler hears the press once.
      if (OnKeyDown && !KeyWasDown(message.LParam)) {
        OnKeyDown(this, static_cast<uint16_t>(message.WParam));
      }
      return;
    case kWmClose:
      Close();
      return;
    default:
      message.Result = window_ ? window_->DefaultHandling(message) : 0;
  }
}

void TForm::SetColor(TColor colour) {
  color_ = colour;
  Invalidate();
}

void TForm::SetTransparentColorValue(TColor colour) {
  transparent_value_ = colour;
  if (transparent_ && window_) window_->SetColorKey(true, transparent_value_);
  Invalidate();
}

void TForm::SetTransparentColor(bool on) {
  transparent_ = on;
  if (window_) window_->SetColorKey(on, transparent_value_);
  Invalidate();
}

void TForm::SetWindowRegion(const TRegion& region) {
  region_ = region;
  if (window_) window_->SetRegion(region);
  Invalidate();
}

void TForm::ShowLayered(const TBitmap& premultiplied) {
  if (window_) window_->ShowLayered(premultiplied);
}

// Closing the main form ends the application, and the process ends with it and takes its
// windows along: they are not hidden first, which under Wine without a window manager waits
// two seconds for each window.
void TForm::Close() {
  if (Application().MainForm() == this) {
    Application().Terminate();
    return;
  }
  if (window_) window_->Hide();
}

void TForm::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const bool resized = width != Width() || height != Height();
  StoreBounds(left, top, width, height);
  if (resized) {
    back_buffer_.SetSize(static_cast<uint32_t>(Width()), static_cast<uint32_t>(Height()));
    Invalidate();
  }
  if (window_) window_->SetBounds(BoundsRect());
}

void TForm::WindowBoundsChanged(const TRect& bounds) {
  const bool resized = bounds.Width() != Width() || bounds.Height() != Height();
  StoreBounds(bounds.left, bounds.top, bounds.Width(), bounds.Height());
  if (resized) {
    back_buffer_.SetSize(static_cast<uint32_t>(Width()), static_cast<uint32_t>(Height()));
    Invalidate();
  }
}

void TForm::WindowShowingChanged(bool showing) {
  // Nothing is under the pointer in a window that is not seen: the hovered control is left, or
  // a button would still look hovered after a minimise and a restore.
  if (!showing) UpdateHover(nullptr);
  for (const auto& control : controls_) control->ShowingChanged(showing);
}

void TForm::SetVisible(bool visible) {
  TControl::SetVisible(visible);
  if (!window_) return;
  if (visible) {
    window_->Show();
  } else {
    window_->Hide();
  }
}

void TForm::Invalidate() { InvalidateChildArea(ClientRect()); }

void TForm::InvalidateChildArea(const TRect& area) {
  const TRect clipped = Intersect(area, ClientRect());
  if (window_ && !clipped.IsEmpty()) window_->InvalidateArea(clipped);
}

TRect TForm::ComposeArea(const TRect& area) {
  const TRect clipped = Intersect(area, {0, 0, static_cast<int32_t>(back_buffer_.Width()),
                                         static_cast<int32_t>(back_buffer_.Height())});
  if (clipped.IsEmpty()) return clipped;
  FillRect(back_buffer_, clipped, color_);
  for (const auto& control : controls_) {
    if (auto* graphic = dynamic_cast<TGraphicControl*>(control.get()))
      graphic->PaintOn(back_buffer_, clipped);
  }
  if (region_ && transparent_) MaskOutsideRegion(clipped);
  return clipped;
}

// Outside its region a window shows nothing on Windows; a colour-keyed window under Wine shows
// black there instead. Painting that area in the key colour gives the same picture on both.
void TForm::MaskOutsideRegion(const TRect& area) {
  for (int32_t y = area.top; y < area.bottom; ++y) {
    int32_t x = area.left;
    while (x < area.right) {
      while (x < area.right && region_->Contains(x, y)) ++x;
      const int32_t start = x;
      while (x < area.right && !region_->Contains(x, y)) ++x;
      if (x > start) FillRect(back_buffer_, {start, y, x, y + 1}, transparent_value_);
    }
  }
}

std::vector<TLabel*> TForm::LabelsIn(const TRect& area) const {
  std::vector<TLabel*> labels;
  for (const auto& control : controls_) {
    auto* label = dynamic_cast<TLabel*>(control.get());
    if (label && label->Visible() && !Intersect(label->BoundsRect(), area).IsEmpty())
      labels.push_back(label);
  }
  return labels;
}

TControl* TForm::ControlAt(int32_t x, int32_t y) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl& control = **it;
    if (control.Visible() && control.Enabled() && Inside(control, x, y)) return &control;
  }
  return nullptr;
}

void TForm::UpdateHover(TControl* control) {
  if (control == hovered_) return;
  TControl* left = hovered_;
  hovered_ = control;
  if (left) left->MouseLeave();
  if (control) control->MouseEnter();
}

void TForm::RouteMouseMove(int32_t x, int32_t y) {
  if (!captured_) UpdateHover(ControlAt(x, y));
}

void TForm::RouteButtonDown(TMouseButton button, int32_t x, int32_t y) {
  TControl* control = captured_ ? captured_ : ControlAt(x, y);
  if (!control) return;
  if (button == TMouseButton::mbLeft && !captured_) {
    captured_ = control;
    if (window_) window_->SetCapture(true);
  }
  control->MouseDown(button, 0, x - control->Left(), y - control->Top());
}

void TForm::RouteButtonUp(TMouseButton button, int32_t x, int32_t y) {
  TControl* control = captured_ ? captured_ : ControlAt(x, y);
  if (button == TMouseButton::mbLeft && captured_) {
    captured_ = nullptr;
    if (window_) window_->SetCapture(false);
  }
  // The pressed control hears its release even when it was disabled meanwhile: it must
  // forget the press. A click still needs it enabled, which the control checks itself.
  if (control) control->MouseUp(button, 0, x - control->Left(), y - control->Top());
  UpdateHover(ControlAt(x, y));
}

void TForm::RouteMouseLeave() {
  if (!captured_) UpdateHover(nullptr);
}
