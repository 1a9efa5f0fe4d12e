#include <unistd.h>

#include "os/process.h"

namespace os {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// Batch scripts are Windows commands: a native build writes them for inspection only.
bool StartHiddenScript(const std::u16string&) { return false; }

}  // namespace os
