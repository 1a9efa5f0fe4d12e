// Forms on real Win32 windows under the system: what the toolkit hands to Windows (the region,
// the colour key, the owner) is what Windows reports back; messages reach a derived form's
// Dispatch; mouse messages become control clicks; private fonts are really selected.
#include <windows.h>

#include <gtest/gtest.h>

#include "toolkit/form.h"
#include "toolkit/image.h"
#include "toolkit/label.h"
#include "toolkit/panel.h"
#include "toolkit/resources.h"
#include "toolkit/shell.h"
#include "toolkit/win32/color_key_win.h"
#include "toolkit/win32/label_draw_win.h"

namespace {

class ProbeForm : public TForm {
 public:
  void Dispatch(TMessage& message) override {
    if (message.Msg == kWmNcHitTest) {
      ++hit_tests;
      message.Result = kHtCaption;
      return;
    }
    TForm::Dispatch(message);
  }
  int hit_tests = 0;
};

class WindowedForms : public testing::Test {
 protected:
  ~WindowedForms() override { app.DestroyForms(); }

  ProbeForm* Make(int32_t width, int32_t height) {
    ProbeForm* form = nullptr;
    auto made = std::make_unique<ProbeForm>();
    form = made.get();
    form->SetClassName(u"TProbeForm");
    form->SetCaption(u"probe form");
    form->SetBounds(40, 30, width, height);
    app.AdoptForm(std::move(made));
    form->AfterConstruction();
    return form;
  }

  TApplication app;
};

HWND Window(const TForm& form) { return static_cast<HWND>(form.Handle()); }

TEST_F(WindowedForms, RegionColourKeyAndOwnerAreTheOnesWindowsReports) {
  KeepColorKeyInRegion(false);  // the system keeps the key, as on Windows
  ProbeForm* main = Make(100, 60);
  ProbeForm* owned = Make(100, 60);
  EXPECT_EQ(GetWindow(Window(*owned), GW_OWNER), Window(*main));
  EXPECT_EQ(GetWindow(Window(*main), GW_OWNER), nullptr);

  TRegion region(100, 60);
  region.AddRect({10, 10, 50, 40});
  region.XorPixel(10, 10);
  owned->SetWindowRegion(region);
  owned->SetTransparentColorValue({255, 255, 255, 255});
  owned->SetTransparentColor(true);
  app.ProcessMessages();

  HRGN reported = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(Window(*owned), reported), ERROR);
  // Each edge of the rectangle and of the toggled pixel, from both sides.
  for (const int y : {0, 9, 10, 11, 39, 40, 59}) {
    for (const int x : {0, 9, 10, 11, 49, 50, 99}) {
      ASSERT_EQ(PtInRegion(reported, x, y) != 0, region.Contains(x, y)) << x << "," << y;
    }
  }
  DeleteObject(reported);

  COLORREF key = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(Window(*owned), &key, nullptr, &flags));
  EXPECT_EQ(key, RGB(255, 255, 255));
  EXPECT_TRUE(flags & LWA_COLORKEY);
  EXPECT_TRUE(GetWindowLongPtrW(Window(*owned), GWL_EXSTYLE) & WS_EX_LAYERED);
}

// Where the toolkit keeps the key (the default under Wine), the window is layered without a
// key and its region loses exactly the pixels it shows in the key colour, following what is
// painted: here the form's white around a grey panel.
TEST_F(WindowedForms, AKeyKeptInTheRegionCutsTheKeyColourOutOfIt) {
  KeepColorKeyInRegion(true);
  Make(100, 60);
  ProbeForm* owned = Make(100, 60);
  owned->SetColor({255, 255, 255, 255});
  auto* panel = owned->AddControl<TPanel>(u"panel");
  panel->SetBounds(20, 20, 10, 10);
  TRegion region(100, 60);
  region.AddRect({10, 10, 50, 40});
  owned->SetWindowRegion(region);
  owned->SetTransparentColorValue({255, 255, 255, 255});
  owned->SetTransparentColor(true);
  app.ProcessMessages();

  const auto inside = [&owned](int x, int y) {
    HRGN reported = CreateRectRgn(0, 0, 0, 0);
    const bool found =
        GetWindowRgn(Window(*owned), reported) != ERROR && PtInRegion(reported, x, y) != 0;
    DeleteObject(reported);
    return found;
  };
  for (const int y : {0, 15, 19, 20, 29, 30, 45}) {
    for (const int x : {0, 15, 19, 20, 29, 30, 55}) {
      const bool on_panel = x >= 20 && x < 30 && y >= 20 && y < 30;
      EXPECT_EQ(inside(x, y), on_panel) << x << "," << y;
    }
  }
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(Window(*owned), nullptr, nullptr, &flags));
  EXPECT_FALSE(flags & LWA_COLORKEY);

  panel->SetVisible(false);  // white where the panel was: cut out as well
  app.ProcessMessages();
  EXPECT_FALSE(inside(25, 25));
  panel->SetVisible(true);
  app.ProcessMessages();
  EXPECT_TRUE(inside(25, 25));
  KeepColorKeyInRegion(false);
}

TEST_F(WindowedForms, MessagesReachDispatchAndMouseMessagesBecomeClicks) {
  ProbeForm* form = Make(120, 80);
  auto* image = form->AddControl<TImage>(u"image");
  image->SetBounds(20, 20, 30, 30);
  int clicks = 0;
  image->OnClick = [&clicks](TObject*) { ++clicks; };

  SendMessageW(Window(*form), WM_NCHITTEST, 0, MAKELPARAM(60, 50));
  EXPECT_EQ(form->hit_tests, 1);
  SendMessageW(Window(*form), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
  SendMessageW(Window(*form), WM_LBUTTONUP, 0, MAKELPARAM(26, 27));
  EXPECT_EQ(clicks, 1);
  SendMessageW(Window(*form), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
  SendMessageW(Window(*form), WM_LBUTTONUP, 0, MAKELPARAM(90, 70));  // released outside
  EXPECT_EQ(clicks, 1);

  SetWindowPos(Window(*form), nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(form->Left(), 300);  // the form follows what the system did to its window
  EXPECT_EQ(form->Top(), 200);
}

// Renders text with the face at 11 pixels and returns the pixels, white on black.
std::vector<uint8_t> Rendered(const wchar_t* family, const wchar_t* text, std::wstring* face) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bitmap);
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                           CLEARTYPE_QUALITY, 0, family);
  SelectObject(dc, font);
  wchar_t name[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, name);
  *face = name;
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  RECT box{0, 0, 200, 20};
  DrawTextW(dc, text, -1, &box, DT_NOPREFIX);
  GdiFlush();
  std::vector<uint8_t> pixels(static_cast<uint8_t*>(bits),
                              static_cast<uint8_t*>(bits) + 200 * 20 * 4);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

// The status line's path too long for its 453 pixels: the system shortens it in the middle and
// keeps the file name whole.
TEST(LabelFormat, APathTooLongForTheLabelKeepsItsFileName) {
  TLabel label;
  label.SetShortensPaths(true);
  std::wstring text = L"Downloading data\\" + std::wstring(60, L'x') + L"\\textures\\" +
                      std::wstring(40, L'y') + L"\\world_map_final.pak";
  text.resize(text.size() + 4);  // DT_MODIFYSTRING may write up to four more characters
  HDC dc = CreateCompatibleDC(nullptr);
  RECT box = {0, 0, 453, 15};
  DrawTextW(dc, text.data(), -1, &box, LabelDrawFormat(label) | DT_MODIFYSTRING | DT_CALCRECT);
  DeleteDC(dc);
  const std::wstring shown = text.c_str();
  EXPECT_NE(shown.find(L"..."), std::wstring::npos) << std::string(shown.begin(), shown.end());
  EXPECT_TRUE(shown.ends_with(L"\\world_map_final.pak"));
  EXPECT_TRUE(shown.starts_with(L"Downloading data"));
  EXPECT_LE(box.right - box.left, 453);
}

TEST(PrivateFonts, TheLanguagesFontsAreSelectedAndArabicIsDrawnAsGlyphs) {
  for (const char16_t* resource : {u"QUATTROCENTO", u"DEJAVUSANS"}) {
    const RcData font = FindRcData(resource);
    ASSERT_EQ(font.status, ResourceStatus::Ok);
    ASSERT_TRUE(CurrentShell().AddPrivateFont(font.bytes));
  }
  std::wstring face;
  const auto latin = Rendered(L"Quattrocento", L"Checking files, please wait...", &face);
  EXPECT_EQ(face, L"Quattrocento");
  EXPECT_NE(std::count(latin.begin(), latin.end(), 0), static_cast<ptrdiff_t>(latin.size()));

  const auto arabic = Rendered(
      L"DejaVu Sans", L"\x0641\x062D\x0635 \x0627\x0644\x0645\x0644\x0641\x0627\x062A", &face);
  EXPECT_EQ(face, L"DejaVu Sans");
  // Code points without a glyph in any face come out as the same box each: Arabic must not.
  const auto boxes = Rendered(
      L"DejaVu Sans", L"\xE000\xE001\xE002 \xE003\xE004\xE005\xE006\xE007\xE008\xE009", &face);
  EXPECT_NE(std::count(arabic.begin(), arabic.end(), 0), static_cast<ptrdiff_t>(arabic.size()));
  EXPECT_NE(arabic, boxes);

  Rendered(L"No Such Family", L"x", &face);
  EXPECT_NE(face, L"No Such Family");  // an unknown family falls back silently
}

}  // namespace
