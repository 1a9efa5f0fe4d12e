#include "toolkit/shell.h"

#include <chrono>

// The platform's implementation, defined by the backend the build links (win32 or headless).
Shell& PlatformShell();

namespace {
Shell* installed = nullptr;
}

int64_t SystemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Shell& CurrentShell() { return installed ? *installed : PlatformShell(); }

void SetShell(Shell* shell) { installed = shell; }
