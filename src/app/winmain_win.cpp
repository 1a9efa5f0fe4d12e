// The launcher's entry. At this stage it only shows its (still empty) window, centred on the
// screen, and runs the application's message loop until the window is closed.
#include <windows.h>

#include "toolkit/application.h"

namespace {

constexpr wchar_t kWindowClass[] = L"TMainForm";
constexpr wchar_t kCaption[] = L"Valdren World";
constexpr int kClientWidth = 835;
constexpr int kClientHeight = 600;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND CreateMainWindow(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) return nullptr;

  const int left = (GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
  return CreateWindowExW(0, kWindowClass, kCaption, WS_POPUP | WS_VISIBLE, left, top, kClientWidth,
                         kClientHeight, nullptr, nullptr, instance, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  TApplication application;  // this thread becomes the window thread
  if (!CreateMainWindow(instance)) return 1;
  application.Run();  // until WM_DESTROY posts WM_QUIT
  return 0;
}
