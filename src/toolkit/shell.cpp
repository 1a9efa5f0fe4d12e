#include "toolkit/shell.h"

// The platform's implementation, defined by the backend the build links (win32 or headless).
Shell& PlatformShell();

namespace {
Shell* installed = nullptr;
}

Shell& CurrentShell() { return installed ? *installed : PlatformShell(); }

void SetShell(Shell* shell) { installed = shell; }
