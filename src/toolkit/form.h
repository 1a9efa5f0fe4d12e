#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/bitmap.h"
#include "toolkit/control.h"
#include "toolkit/form_window.h"
#include "toolkit/messages.h"
#include "toolkit/region.h"

class TLabel;

using TKeyEvent = std::function<void(TObject* sender, uint16_t key)>;

// A top-level window with window-less controls. The form owns its controls (in index order,
// which is also their painting order, bottom first) and a back buffer they paint into; the
// backend's window shows that buffer, draws the labels' texts and brings mouse input, which the
// form routes to its controls. Window thread only.
//
// Life: construct (a derived form builds its controls in its constructor), then
// AfterConstruction, which CreateForm calls once the object is complete: it makes the window,
// runs OnCreate and shows the window. The application owns the forms it created.
class TForm : public TControl {
 public:
  explicit TForm(TControl* owner = nullptr);
  ~TForm() override;

  // The control becomes the form's, last in index order, with the form as its parent.
  template <class T>
  T* AddControl(std::u16string name) {
    auto control = std::make_unique<T>(this);
    T* raw = control.get();
    raw->SetName(std::move(name));
    raw->SetParent(this);
    controls_.push_back(std::move(control));
    InvalidateChildArea(raw->BoundsRect());
    return raw;
  }
  size_t ControlCount() const { return controls_.size(); }
  TControl* Control(size_t index) const { return controls_.at(index).get(); }
  // Destroys every control, from the last index to the first.
  void DestroyControls();
  // Makes the control the first in index order: painted first, under all others.
  void SendToBack(TControl* control);

  // Makes the window, runs OnCreate (an error escaping it is shown in the standard error box
  // and the form goes on as far as the handler got), then shows the window when Visible.
  void AfterConstruction();
  TNotifyEvent OnCreate;

  // A key pressed while this window has the keyboard focus, with its virtual-key code: once per
  // press, however long the key is held.
  TKeyEvent OnKeyDown;

  // Every message of the window comes here first; a derived form takes the ones it handles and
  // passes the others to DefaultHandler.
  virtual void Dispatch(TMessage& message);
  // The toolkit's own handling: painting, mouse and key input, closing; the system's default
  // otherwise.
  void DefaultHandler(TMessage& message);

  const std::u16string& ClassName() const { return class_name_; }
  void SetClassName(std::u16string name) { class_name_ = std::move(name); }
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption) { caption_ = std::move(caption); }
  // Places the window in the middle of the screen when it is made.
  void SetCentred(bool centred) { centred_ = centred; }

  TColor Color() const { return color_; }
  void SetColor(TColor colour);
  TColor TransparentColorValue() const { return transparent_value_; }
  void SetTransparentColorValue(TColor colour);
  bool TransparentColor() const { return transparent_; }
  // With it on, pixels of the transparent colour value are see-through and click-through.
  void SetTransparentColor(bool on);

  // The window's region: the window shows and is hit only there.
  void SetWindowRegion(const TRegion& region);
  const std::optional<TRegion>& WindowRegion() const { return region_; }
  // Shows premultiplied 32-bit pixels as a per-pixel-alpha window.
  void ShowLayered(const TBitmap& premultiplied);

  FormWindow* Window() const { return window_.get(); }
  void* Handle() const { return window_ ? window_->Handle() : nullptr; }
  // Closes the form: the main form's close ends the application's loop (its windows go with
  // the process); another form is hidden.
  void Close();

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void SetVisible(bool visible) override;
  void Invalidate() override;
  void InvalidateChildArea(const TRect& area) override;
  // The system moved or sized the window: the form takes the new bounds as they are.
  void WindowBoundsChanged(const TRect& bounds);
  // The window started or stopped being seen: every control is told (TControl::ShowingChanged),
  // and a window no longer seen leaves its hovered control.
  void WindowShowingChanged(bool showing);

  // Composes area (client coordinates) in the back buffer: the form's colour, then every
  // visible graphic control in index order; with a region and a transparent colour, every
  // pixel outside the region takes the transparent colour. Returns the area clipped to the
  // client.
  TRect ComposeArea(const TRect& area);
  const TBitmap& BackBuffer() const { return back_buffer_; }
  // The visible labels that reach into area, in index order.
  std::vector<TLabel*> LabelsIn(const TRect& area) const;

  // Mouse input in client coordinates, from the backend: the control under the pointer gets
  // enter and leave; a left press captures the control until the release; a release over the
  // pressed control is its click. Hidden and disabled controls get nothing.
  void RouteMouseMove(int32_t x, int32_t y);
  void RouteButtonDown(TMouseButton button, int32_t x, int32_t y);
  void RouteButtonUp(TMouseButton button, int32_t x, int32_t y);
  void RouteMouseLeave();
  TControl* ControlAt(int32_t x, int32_t y) const;

 private:
  void UpdateHover(TControl* control);
  void MaskOutsideRegion(const TRect& area);

  std::vector<std::unique_ptr<TControl>> controls_;
  std::unique_ptr<FormWindow> window_;
  TBitmap back_buffer_{0, 0, TPixelFormat::pf24bit};
  std::u16string class_name_ = u"TForm";
  std::u16string caption_;
  TColor color_{240, 240, 240, 255};
  TColor transparent_value_{240, 240, 240, 255};
  bool transparent_ = false;
  bool centred_ = false;
  bool tracking_leave_ = false;
  std::optional<TRegion> region_;
  TControl* hovered_ = nullptr;
  TControl* captured_ = nullptr;
};

// Makes a form of type T owned by the application: reference receives it before its creation
// handler runs, so the handler can tell which form it serves. The first form made is the
// application's main form; every later one is owned by the main form's window.
template <class T, class... Args>
T* CreateForm(T*& reference, Args&&... args) {
  auto form = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = form.get();
  reference = raw;
  Application().AdoptForm(std::move(form));
  raw->AfterConstruction();
  return raw;
}
