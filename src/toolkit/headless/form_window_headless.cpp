#include <algorithm>

#include "toolkit/headless/headless_window.h"

namespace {

int next_z_order = 0;
std::vector<HeadlessWindow*> windows;

}  // namespace

std::unique_ptr<FormWindow> FormWindow::Create(TForm& form, const CreateParams& params) {
  return std::make_unique<HeadlessWindow>(form, params);
}

TRect FormWindow::ScreenRect() { return {0, 0, 1280, 1024}; }

HeadlessWindow::HeadlessWindow(TForm& form, const CreateParams& params)
    : form_(form), params_(params), bounds_(params.bounds), z_order_(++next_z_order) {
  windows.push_back(this);
}

HeadlessWindow::~HeadlessWindow() { std::erase(windows, this); }

// Minimising the owner hides the windows it owns; restoring brings them back above it. Each
// form hears when its window stops or starts being seen.
void HeadlessWindow::Minimize() {
  SetMinimized(true);
  for (HeadlessWindow* window : windows) {
    if (window->params_.owner == this) window->SetMinimized(true);
  }
}

void HeadlessWindow::Restore() {
  SetMinimized(false);
  z_order_ = ++next_z_order;
  for (HeadlessWindow* window : windows) {
    if (window->params_.owner == this) {
      window->SetMinimized(false);
      window->z_order_ = ++next_z_order;
    }
  }
}

void HeadlessWindow::SetMinimized(bool minimized) {
  const bool was_seen = Shown();
  minimized_ = minimized;
  if (Shown() != was_seen) form_.WindowShowingChanged(Shown());
}

void HeadlessWindow::SetBounds(const TRect& bounds) {
  const bool moved = bounds.left != bounds_.left || bounds.top != bounds_.top;
  bounds_ = bounds;
  form_.WindowBoundsChanged(bounds_);
  if (moved) {
    TMessage move{kWmMove, 0, PointParam(bounds_.left, bounds_.top), 0};
    form_.Dispatch(move);
  }
}

// An owned window stays above its owner, as the system keeps it.
void HeadlessWindow::MoveToTop(int32_t left, int32_t top) {
  z_order_ = ++next_z_order;
  for (HeadlessWindow* window : windows) {
    if (window->params_.owner == this) window->z_order_ = ++next_z_order;
  }
  MoveTo(left, top);
}

void HeadlessWindow::SystemMove(int32_t left, int32_t top) { MoveTo(left, top); }

void HeadlessWindow::MoveTo(int32_t left, int32_t top) {
  SetBounds({left, top, left + bounds_.Width(), top + bounds_.Height()});
}

bool HeadlessWindow::ScreenBounds(TRect& bounds) const {
  bounds = bounds_;
  return true;
}

void HeadlessWindow::PaintInvalid() {
  painted_.clear();
  std::vector<TRect> areas;
  areas.swap(invalid_);
  for (const TRect& area : areas) {
    const TRect composed = form_.ComposeArea(area);
    if (!composed.IsEmpty()) painted_.push_back(composed);
  }
}

void HeadlessWindow::SetRegion(const TRegion& region) { region_ = region; }

void HeadlessWindow::ShowLayered(const TBitmap& premultiplied) {
  layered_ = premultiplied;
  ++layered_updates_;
}

void HeadlessWindow::SetColorKey(bool enabled, TColor colour) {
  if (enabled) {
    color_key_ = colour;
  } else {
    color_key_.reset();
  }
}

intptr_t HeadlessWindow::DefaultHandling(TMessage& message) {
  return message.Msg == kWmNcHitTest ? kHtClient : 0;
}

HeadlessWindow& HeadlessWindowOf(const TForm& form) {
  return *static_cast<HeadlessWindow*>(form.Window());
}
