// Forms on real top-level windows. Each form's window procedure turns every message into a
// TMessage for the form's Dispatch; painting composes the form's back buffer, copies the painted
// area into a DIB section, draws the labels' texts there with GDI and shows it with one blit.
#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "os/win32/wide.h"
#include "toolkit/form.h"
#include "toolkit/label.h"
#include "toolkit/log.h"
#include "toolkit/uncaught_error.h"
#include "toolkit/win32/color_key_win.h"
#include "toolkit/win32/label_draw_win.h"
#include "toolkit/win32/loop_schedule_win.h"

namespace {

constexpr size_t kMostPaintRects = 16;  // beyond that, one bounding rectangle is cheaper

RECT ToRect(const TRect& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }
TRect FromRect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }
COLORREF ToColorRef(TColor colour) { return RGB(colour.r, colour.g, colour.b); }

// One GDI font per family, height and quality, made when a label first needs it and kept for
// the life of the process (a handful at most).
class FontCache {
 public:
  HFONT Get(HDC dc, const TFont& font) {
    const Key key{font.name, font.height, font.quality == TFontQuality::fqClearType};
    const auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    const std::u16string name = font.name;
    HFONT made = CreateFontW(font.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             key.clearType ? CLEARTYPE_QUALITY : DEFAULT_QUALITY, DEFAULT_PITCH,
                             os::Wide(name));
    fonts_[key] = made;
    ReportFace(dc, made, font.name);
    return made;
  }

 private:
  struct Key {
    std::u16string name;
    int32_t height;
    bool clearType;
    auto operator<=>(const Key&) const = default;
  };

  // An unknown family falls back to another face without any error: the log says which face
  // the system really took.
  static void ReportFace(HDC dc, HFONT font, const std::u16string& asked) {
    const HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    const int length = GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    const std::u16string selected =
        length > 0 ? os::FromWide(face, static_cast<size_t>(length - 1)) : std::u16string();
    LogLine(u"font \"" + asked + u"\" selected as \"" + selected + u"\"");
  }

  std::map<Key, HFONT> fonts_;
};

FontCache& Fonts() {
  static FontCache cache;
  return cache;
}

// A top-down 24-bit DIB section of the client's size, the off-screen copy that GDI draws the
// texts into before the blit.
class PaintSurface {
 public:
  PaintSurface() = default;
  PaintSurface(const PaintSurface&) = delete;
  PaintSurface& operator=(const PaintSurface&) = delete;
  ~PaintSurface() { Release(); }

  bool Fit(HDC reference, uint32_t width, uint32_t height) {
    if (bitmap_ && width == width_ && height == height_) return true;
    Release();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!bitmap_) return false;
    dc_ = CreateCompatibleDC(reference);
    old_ = SelectObject(dc_, bitmap_);
    width_ = width;
    height_ = height;
    stride_ = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    return true;
  }

  void CopyFrom(const TBitmap& source, const TRect& area) {
    GdiFlush();
    for (int32_t y = area.top; y < area.bottom; ++y) {
      const auto row = source.Scanline(static_cast<uint32_t>(y));
      std::memcpy(static_cast<uint8_t*>(bits_) + static_cast<size_t>(y) * stride_ +
                      static_cast<size_t>(area.left) * 3,
                  row.data() + static_cast<size_t>(area.left) * 3,
                  static_cast<size_t>(area.Width()) * 3);
    }
  }

  HDC Dc() const { return dc_; }
  TRect Bounds() const {
    return {0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
  }
  // Whether the pixel shows colour (after GdiFlush).
  bool PixelIs(int32_t x, int32_t y, TColor colour) const {
    const auto* pixel = static_cast<const uint8_t*>(bits_) + static_cast<size_t>(y) * stride_ +
                        static_cast<size_t>(x) * 3;
    return pixel[0] == colour.b && pixel[1] == colour.g && pixel[2] == colour.r;
  }

 private:
  void Release() {
    if (dc_) {
      SelectObject(dc_, old_);
      DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
    dc_ = nullptr;
    bitmap_ = nullptr;
  }

  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  size_t stride_ = 0;
};

void DrawLabel(HDC dc, const TLabel& label, const TRect& clip) {
  const std::u16string& text = label.Caption();
  if (text.empty()) return;
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  SelectObject(dc, Fonts().Get(dc, label.Font()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(label.Font().color));
  RECT box = ToRect(label.BoundsRect());
  DrawTextW(dc, os::Wide(text), static_cast<int>(text.size()), &box, LabelDrawFormat(label));
  RestoreDC(dc, saved);
}

std::vector<TRect> UpdateRects(HWND window, const RECT& bounding) {
  std::vector<TRect> rects;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (GetUpdateRgn(window, region, FALSE) > NULLREGION) {
    const DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<uint8_t> data(size);
    auto* header = reinterpret_cast<RGNDATA*>(data.data());
    if (size && GetRegionData(region, size, header) == size &&
        header->rdh.nCount <= kMostPaintRects) {
      const auto* first = reinterpret_cast<const RECT*>(header->Buffer);
      for (DWORD i = 0; i < header->rdh.nCount; ++i) rects.push_back(FromRect(first[i]));
    }
  }
  DeleteObject(region);
  if (rects.empty()) rects.push_back(FromRect(bounding));
  return rects;
}

HRGN RegionHandle(const TRegion& region) {
  const std::vector<TRect> runs = region.Runs();
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATA*>(data.data());
  header->rdh.dwSize = sizeof(RGNDATAHEADER);
  header->rdh.iType = RDH_RECTANGLES;
  header->rdh.nCount = static_cast<DWORD>(runs.size());
  header->rdh.nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  header->rdh.rcBound = {0, 0, region.Width(), region.Height()};
  auto* rects = reinterpret_cast<RECT*>(header->Buffer);
  for (size_t i = 0; i < runs.size(); ++i) rects[i] = ToRect(runs[i]);
  return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), header);
}

class Win32FormWindow final : public FormWindow, public loop_schedule::WaitingPaint {
 public:
  Win32FormWindow(TForm& form, const CreateParams& params) : form_(form) {
    const std::u16string class_name = params.className;
    RegisterClassOnce(class_name);
    const DWORD style =
        WS_POPUP | WS_CLIPCHILDREN | (params.taskbarButton ? WS_SYSMENU | WS_MINIMIZEBOX : 0);
    const DWORD ex_style = params.taskbarButton ? WS_EX_APPWINDOW : 0;
    HWND owner = params.owner ? static_cast<HWND>(params.owner->Handle()) : nullptr;
    const std::u16string caption = params.caption;
    CreateWindowExW(ex_style, os::Wide(class_name), os::Wide(caption), style, params.bounds.left,
                    params.bounds.top, params.bounds.Width(), params.bounds.Height(), owner,
                    nullptr, GetModuleHandleW(nullptr), this);
  }

  ~Win32FormWindow() override {
    loop_schedule::CancelPaint(*this);
    Destroy();
  }

  void* Handle() const override { return window_; }
  void Show() override {
    ShowWindow(window_, SW_SHOW);
    ShowLayeredAgain();
    UpdateWindow(window_);
    ApplyPendingRegion();
    if (!shown_once_)
      LogLine(layered_ ? u"window shown (layered image)" : u"window shown (painted)");
    shown_once_ = true;
  }
  void Hide() override { ShowWindow(window_, SW_HIDE); }
  void Minimize() override { ShowWindow(window_, SW_MINIMIZE); }
  void Restore() override { ShowWindow(window_, SW_RESTORE); }
  void SetBounds(const TRect& bounds) override {
    SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.Width(), bounds.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void MoveToTop(int32_t left, int32_t top) override {
    SetWindowPos(window_, HWND_TOP, left, top, 0, 0, SWP_NOSIZE);
  }
  bool ScreenBounds(TRect& bounds) const override {
    RECT rect;
    if (!GetWindowRect(window_, &rect)) return false;
    bounds = FromRect(rect);
    return true;
  }
  // A window on the screen paints what changed through its own device context, when the loop
  // has run its due timers (inside a foreign loop, after one posted message): a frame of an
  // animation then costs no message, no update region and no visible region from the system
  // (under Wine, BeginPaint asks the server for both and clips them against the window's region
  // of many rectangles). A hidden or minimised window leaves it to the system's paint when it is
  // shown again.
  void InvalidateArea(const TRect& area) override {
    if (layered_) return;  // the system composes the layered image
    if (on_screen_.IsEmpty()) {
      const RECT rect = ToRect(area);
      InvalidateRect(window_, &rect, FALSE);
      return;
    }
    if (waiting_.size() == kMostPaintRects) {
      TRect bounding = area;
      for (const TRect& waiting : waiting_) bounding = Union(bounding, waiting);
      waiting_.assign(1, bounding);
    } else {
      waiting_.push_back(area);
    }
    if (!paint_requested_)
      paint_requested_ =
          loop_schedule::RequestPaint(*this) || PostMessageW(window_, kPaintWaiting, 0, 0) != 0;
  }
  void PaintInvalid() override;
  void PaintWaiting() override;
  // A hidden window takes its region once it has been shown and painted whole. Under Wine a
  // colour-keyed window shows black outside its region unless that area was painted in the key
  // colour, and painting is clipped to the region once there is one. On Windows the area outside
  // the region shows nothing either way.
  void SetRegion(const TRegion& region) override {
    pending_region_ = region;
    keyed_ = TRegion(region.Width(), region.Height());  // found again as the window paints
    if (IsWindowVisible(window_)) ApplyPendingRegion();
  }
  void ShowLayered(const TBitmap& premultiplied) override;
  void SetColorKey(bool enabled, TColor colour) override {
    AddLayeredStyle();
    color_key_ = enabled;
    key_colour_ = colour;
    if (key_in_region_) {
      SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
      if (base_region_) ApplyRegion(FALSE);
    } else if (enabled) {
      SetLayeredWindowAttributes(window_, ToColorRef(colour), 0, LWA_COLORKEY);
    } else {
      SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
    }
  }
  void SetCapture(bool captured) override {
    if (captured) {
      ::SetCapture(window_);
    } else if (GetCapture() == window_) {
      ReleaseCapture();
    }
  }
  void TrackMouseLeave() override {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window_, 0};
    TrackMouseEvent(&track);
  }
  intptr_t DefaultHandling(TMessage& message) override {
    return DefWindowProcW(window_, message.Msg, message.WParam, message.LParam);
  }
  void Destroy() override {
    if (window_) DestroyWindow(window_);
  }

 private:
  static void RegisterClassOnce(const std::u16string& name) {
    static std::set<std::u16string> registered;
    if (!registered.insert(name).second) return;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    // Each window keeps its own device context: a frame painted through GetDC then finds it as
    // it was left. A context from the shared cache is reset at every GetDC, which under Wine
    // selects the default font into it again and has the X11 driver read the X resource files
    // for its font settings, once per frame.
    window_class.style = CS_OWNDC;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.lpszClassName = os::Wide(name);
    RegisterClassExW(&window_class);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<Win32FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->Handle(message, wparam, lparam);
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      const LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
      window_ = nullptr;
      return result;
    }
    // Until the form holds this window (CreateWindowExW has not returned yet), the system's own
    // handling answers: the form cannot reach its window to pass anything on.
    if (form_.Window() != this) return DefWindowProcW(window_, message, wparam, lparam);
    if (message == kPaintWaiting) {
      PaintWaiting();
      return 0;
    }
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MOVE && (wparam & 0x0F) != 0) {
      FollowPointer();
      return 0;
    }
    // The system's own move or size loop (a move from the keyboard) is a foreign loop.
    if (message == WM_ENTERSIZEMOVE) system_move_.emplace();
    if (message == WM_EXITSIZEMOVE) system_move_.reset();
    if (message == WM_WINDOWPOSCHANGED) {
      TRect bounds;
      if (ScreenBounds(bounds)) form_.WindowBoundsChanged(bounds);
      FollowScreenPart();
    } else if (message == WM_DISPLAYCHANGE) {
      // Another screen size can put the window on or off the screen; the layered image is given
      // again in case the system made the window's surface anew (unchanged on Windows).
      ShowLayeredAgain();
      FollowScreenPart();
    }
    TMessage form_message{message, wparam, lparam, 0};
    try {
      form_.Dispatch(form_message);
    } catch (...) {
      // Nothing may unwind through the system's window procedure.
      HandleUncaughtError(std::current_exception());
    }
    return form_message.Result;
  }

  // Wine shows nothing of a layered image given while the window was hidden; given again once
  // the window is shown, it appears. Windows keeps the image; the same image again changes
  // nothing.
  void ShowLayeredAgain() {
    if (layered_ && IsWindowVisible(window_) && !IsIconic(window_)) ShowLayered(*layered_);
  }

  void ApplyPendingRegion() {
    if (!pending_region_) return;
    base_region_ = std::move(pending_region_);
    pending_region_.reset();
    NoteKeyedPixels({0, 0, base_region_->Width(), base_region_->Height()});
    ApplyRegion(TRUE);
  }

  // The form's region, less the pixels painted in the key colour when the toolkit keeps the key.
  TRegion EffectiveRegion() const {
    TRegion region = *base_region_;
    if (!key_in_region_ || !color_key_) return region;
    for (int32_t y = 0; y < region.Height(); ++y) {
      for (int32_t x = 0; x < region.Width(); ++x) {
        if (keyed_.Contains(x, y)) region.XorPixel(x, y);
      }
    }
    return region;
  }

  void ApplyRegion(BOOL redraw) { SetWindowRgn(window_, RegionHandle(EffectiveRegion()), redraw); }

  // When the toolkit keeps the key: a painted area whose pixels in the key colour (inside the
  // form's region) changed makes the region be applied anew without them.
  void FollowKeyedPixels(const TRect& area) {
    if (NoteKeyedPixels(area)) ApplyRegion(FALSE);
  }

  // Notes which pixels of the area the surface shows in the key colour inside the form's
  // region; true when that changed.
  bool NoteKeyedPixels(const TRect& area) {
    if (!key_in_region_ || !color_key_ || !base_region_ || !surface_.Dc()) return false;
    GdiFlush();
    const TRect inside = Intersect(area, Intersect(surface_.Bounds(), keyed_.Bounds()));
    bool changed = false;
    for (int32_t y = inside.top; y < inside.bottom; ++y) {
      for (int32_t x = inside.left; x < inside.right; ++x) {
        const bool keyed = base_region_->Contains(x, y) && surface_.PixelIs(x, y, key_colour_);
        if (keyed != keyed_.Contains(x, y)) {
          keyed_.XorPixel(x, y);
          changed = true;
        }
      }
    }
    return changed;
  }

  // A drag by the mouse (a press where the hit test answered "caption"): the window follows the
  // pointer until the button is released, each step a move of its own that the form sees. Under
  // Wine with a window manager the system's move would hand the drag to the manager, which
  // reports the window's place only once the button is released, so a partner that follows
  // this window would stay behind for the whole drag.
  void FollowPointer() {
    POINT grabbed;
    RECT start;
    if (!GetCursorPos(&grabbed) || !GetWindowRect(window_, &start)) return;
    ::SetCapture(window_);
    const loop_schedule::ForeignLoop drag_loop;  // a loop of its own, with GetMessage
    MSG message;
    while (GetCapture() == window_ && (GetKeyState(VK_LBUTTON) & 0x8000) != 0) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
        break;
      }
      if (message.message == WM_LBUTTONUP || message.message == WM_NCLBUTTONUP) break;
      if (message.message == WM_MOUSEMOVE || message.message == WM_NCMOUSEMOVE) {
        POINT pointer;
        if (GetCursorPos(&pointer))
          SetWindowPos(window_, nullptr, start.left + pointer.x - grabbed.x,
                       start.top + pointer.y - grabbed.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (GetCapture() == window_) ReleaseCapture();
  }

  // The part of the window on the screen, in window coordinates; empty while the window is
  // hidden, minimised or wholly beyond the screen's edges.
  TRect ScreenPart() const {
    RECT window;
    if (!IsWindowVisible(window_) || IsIconic(window_) || !GetWindowRect(window_, &window))
      return {};
    const int32_t left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int32_t top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const TRect screen{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const TRect shown = Intersect(FromRect(window), screen);
    if (shown.IsEmpty()) return {};
    return {shown.left - window.left, shown.top - window.top, shown.right - window.left,
            shown.bottom - window.top};
  }

  // Tells the form when it starts or stops being seen.
  void FollowScreenPart() {
    const TRect before = on_screen_;
    on_screen_ = ScreenPart();
    if (before.IsEmpty() != on_screen_.IsEmpty()) form_.WindowShowingChanged(!on_screen_.IsEmpty());
  }

  void AddLayeredStyle() {
    const LONG_PTR ex_style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    if (!(ex_style & WS_EX_LAYERED))
      SetWindowLongPtrW(window_, GWL_EXSTYLE, ex_style | WS_EX_LAYERED);
  }

  void ShowAreas(HDC dc, const std::vector<TRect>& areas);

  static constexpr UINT kPaintWaiting = WM_APP + 0x100;  // paint what InvalidateArea collected

  TForm& form_;
  HWND window_ = nullptr;
  PaintSurface surface_;
  std::vector<TRect> waiting_;    // changed areas for the requested paint
  bool paint_requested_ = false;  // from the loop schedule, or posted
  std::optional<loop_schedule::ForeignLoop> system_move_;
  std::optional<TBitmap> layered_;  // the per-pixel-alpha image, once given
  std::optional<TRegion> pending_region_;
  std::optional<TRegion> base_region_;  // the form's region, once applied
  TRegion keyed_{0, 0};                 // painted in the key colour, inside base_region_
  TColor key_colour_{};
  const bool key_in_region_ = ColorKeyInRegion();
  TRect on_screen_{};  // ScreenPart at the last change of place
  bool color_key_ = false;
  bool shown_once_ = false;
};

void Win32FormWindow::PaintInvalid() {
  if (layered_) {
    // The system composes a layered image; painting over it with GDI would replace it.
    PAINTSTRUCT paint;
    BeginPaint(window_, &paint);
    EndPaint(window_, &paint);
    return;
  }
  RECT bounding{};
  GetUpdateRect(window_, &bounding, FALSE);
  std::vector<TRect> areas = UpdateRects(window_, bounding);
  // What waits for the next posted paint is in the update region anyway: shown now.
  areas.insert(areas.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  if (dc) ShowAreas(dc, areas);
  EndPaint(window_, &paint);
}

void Win32FormWindow::PaintWaiting() {
  paint_requested_ = false;
  if (waiting_.empty()) return;
  const std::vector<TRect> areas = std::move(waiting_);
  waiting_.clear();
  if (HDC dc = GetDC(window_)) {
    ShowAreas(dc, areas);
    ReleaseDC(window_, dc);
  }
}

void Win32FormWindow::ShowAreas(HDC dc, const std::vector<TRect>& areas) {
  const TBitmap& back = form_.BackBuffer();
  if (!surface_.Fit(dc, back.Width(), back.Height())) return;
  // The surface keeps what the window shows, so one copy of the areas' bounding rectangle
  // (clipped by the system to the window's region) shows them all at once.
  TRect shown{};
  for (const TRect& area : areas) {
    const TRect composed = form_.ComposeArea(area);
    if (composed.IsEmpty()) continue;
    surface_.CopyFrom(form_.BackBuffer(), composed);
    for (TLabel* label : form_.LabelsIn(composed)) DrawLabel(surface_.Dc(), *label, composed);
    shown = shown.IsEmpty() ? composed : Union(shown, composed);
  }
  if (shown.IsEmpty()) return;
  BitBlt(dc, shown.left, shown.top, shown.Width(), shown.Height(), surface_.Dc(), shown.left,
         shown.top, SRCCOPY);
  FollowKeyedPixels(shown);
}

void Win32FormWindow::ShowLayered(const TBitmap& premultiplied) {
  if (!layered_ || &premultiplied != &*layered_) layered_ = premultiplied;
  AddLayeredStyle();
  HDC window_dc = GetDC(window_);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(premultiplied.Width());
  info.bmiHeader.biHeight = -static_cast<LONG>(premultiplied.Height());
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    for (uint32_t y = 0; y < premultiplied.Height(); ++y) {
      const auto row = premultiplied.Scanline(y);
      std::memcpy(static_cast<uint8_t*>(bits) + static_cast<size_t>(y) * row.size(), row.data(),
                  row.size());
    }
    HDC source = CreateCompatibleDC(window_dc);
    const HGDIOBJ old = SelectObject(source, bitmap);
    SIZE size{static_cast<LONG>(premultiplied.Width()), static_cast<LONG>(premultiplied.Height())};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window_, window_dc, nullptr, &size, source, &origin, 0, &blend, ULW_ALPHA);
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(bitmap);
  }
  ReleaseDC(window_, window_dc);
}

}  // namespace

namespace {

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<bool>& KeyInRegionChoice() {
  static std::optional<bool> choice;
  return choice;
}

}  // namespace

void KeepColorKeyInRegion(bool in_region) { KeyInRegionChoice() = in_region; }

bool ColorKeyInRegion() {
  if (!KeyInRegionChoice()) KeyInRegionChoice() = RunningUnderWine();
  return *KeyInRegionChoice();
}

std::unique_ptr<FormWindow> FormWindow::Create(TForm& form, const CreateParams& params) {
  return std::make_unique<Win32FormWindow>(form, params);
}

TRect FormWindow::ScreenRect() {
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

UINT LabelDrawFormat(const TLabel& label) {
  UINT format = DT_EXPANDTABS | DT_NOPREFIX;
  if (label.Alignment() == TAlignment::taRightJustify) format |= DT_RIGHT;
  if (label.Alignment() == TAlignment::taCenter) format |= DT_CENTER;
  if (label.ShortensPaths()) format |= DT_PATH_ELLIPSIS | DT_SINGLELINE;
  return format;
}
