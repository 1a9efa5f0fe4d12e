#include <windows.h>

#include "os/process.h"

namespace os {

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace os
