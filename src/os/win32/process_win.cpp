#include <windows.h>

#include <string>

#include "os/process.h"
#include "os/system_error.h"
#include "os/win32/wide.h"

namespace os {
namespace {

// The interpreter from the system folder, never a "cmd.exe" that happens to lie in the game
// folder, which CreateProcessW would search first.
std::u16string Interpreter() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw SystemError(u"GetSystemDirectoryW", GetLastError());
  return FromWide(folder, length) + u"\\cmd.exe";
}

}  // namespace

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool StartHiddenScript(const std::u16string& full_path) {
  const std::u16string interpreter = Interpreter();
  // cmd keeps a quoted path after /c only when it holds no "(" or "&"; with a second pair of
  // quotes around it, cmd strips the outer pair and the path stays quoted in every folder.
  std::u16string command = u"cmd.exe /c \"\"" + full_path + u"\"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Wide(interpreter), reinterpret_cast<wchar_t*>(command.data()), nullptr,
                      nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    throw SystemError(full_path, GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace os
