#include <windows.h>

#include "os/processors.h"

namespace os {
namespace {

// GetSystemInfo counts only the processors of the calling process's group (at most 64); the
// count over every group needs Windows 7, so it is looked up rather than linked.
unsigned ActiveProcessorsOfAllGroups() {
  using CountFunction = DWORD(WINAPI*)(WORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return 0;
  const auto count_active = reinterpret_cast<CountFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetActiveProcessorCount")));
  return count_active ? count_active(ALL_PROCESSOR_GROUPS) : 0;
}

}  // namespace

unsigned LogicalProcessorCount() {
  if (const unsigned count = ActiveProcessorsOfAllGroups(); count > 0) return count;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace os
