#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/bitmap.h"
#include "toolkit/messages.h"
#include "toolkit/rect.h"
#include "toolkit/region.h"

class TForm;

// The system window behind a form, one implementation per backend: the Win32 one makes a real
// top-level window, the headless one records what the form asked of it, for tests. The form
// holds its own state (bounds, controls, pixels); the window only carries it to the screen.
// Everything here runs on the window thread.
class FormWindow {
 public:
  struct CreateParams {
    std::u16string className;
    std::u16string caption;
    TRect bounds;                 // on the screen
    FormWindow* owner = nullptr;  // the main form's window, for every other form
    bool taskbarButton = false;   // the main form's window carries the taskbar button
  };

  // Defined by the backend the build links. The window is created hidden.
  static std::unique_ptr<FormWindow> Create(TForm& form, const CreateParams& params);
  // The size of the screen the forms are centred on.
  static TRect ScreenRect();

  virtual ~FormWindow() = default;

  // The system's handle (HWND on Windows), for calls that need one; opaque elsewhere.
  virtual void* Handle() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  // Moves and sizes the window without changing its place in the Z order.
  virtual void SetBounds(const TRect& bounds) = 0;
  // Moves the window's top-left corner there, keeps its size and puts it at the top of the Z
  // order (activation and Z order not suppressed).
  virtual void MoveToTop(int32_t left, int32_t top) = 0;
  // The window's rectangle on the screen, as the system has it; false when it cannot tell.
  virtual bool ScreenBounds(TRect& bounds) const = 0;

  // Marks an area of the client for painting at the next paint.
  virtual void InvalidateArea(const TRect& area) = 0;
  // Paints every marked area now: has the form compose it (TForm::ComposeArea), draws the
  // texts of the form's labels over it and shows it, in one copy per area.
  virtual void PaintInvalid() = 0;

  // Makes region the window's region, redrawing the window; the window owns it from then on.
  virtual void SetRegion(const TRegion& region) = 0;
  // Turns the window into a per-pixel-alpha layered window showing pixels: 32-bit, premultiplied
  // B, G, R, A. One call; the system composes it from then on.
  virtual void ShowLayered(const TBitmap& premultiplied) = 0;
  // Makes colour see-through (and click-through) in the window, or turns that off.
  virtual void SetColorKey(bool enabled, TColor colour) = 0;
  // Keeps the mouse messages coming to this window while a button is held.
  virtual void SetCapture(bool captured) = 0;
  // Asks for a message when the pointer leaves the window.
  virtual void TrackMouseLeave() = 0;
  // The system's default handling of a message the form does not handle itself.
  virtual intptr_t DefaultHandling(TMessage& message) = 0;
  // Ends the window: it is destroyed; the form lives on without one.
  virtual void Destroy() = 0;
};
