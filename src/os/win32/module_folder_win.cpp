#include <windows.h>

#include "os/module_folder.h"
#include "os/system_error.h"
#include "os/win32/wide.h"

namespace os {

std::u16string ModulePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (length == 0) throw SystemError(u"GetModuleFileNameW", GetLastError());
    if (length < size) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut at the buffer's end: try again with more room
  }
  return path;
}

}  // namespace os
