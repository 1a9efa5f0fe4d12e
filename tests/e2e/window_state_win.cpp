// What the Windows shell sees of top-level windows with a caption, and what its taskbar does to
// bring a minimised one back; the end-to-end tests use it where Xvfb has no window manager.
//   window_state.exe CAPTION           one line per window: "owned=0|1 visible=0|1 iconic=0|1"
//   window_state.exe CAPTION restore   sends SC_RESTORE to the unowned ones, as a taskbar
//                                      button's click does
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
  std::wstring caption;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<Search*>(search_address);
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  if (search.caption == text) search.found.push_back(window);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::wstring(argv[2]) != L"restore")) {
    std::fprintf(stderr, "usage: window_state CAPTION [restore]\n");
    return 2;
  }
  Search search{argv[1], {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.found) {
    const bool owned = GetWindow(window, GW_OWNER) != nullptr;
    if (argc == 3) {
      if (!owned) PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
      continue;
    }
    std::printf("owned=%d visible=%d iconic=%d\n", owned ? 1 : 0, IsWindowVisible(window) ? 1 : 0,
                IsIconic(window) ? 1 : 0);
  }
  return search.found.empty() ? 1 : 0;
}
