#include <unistd.h>

#include "os/process.h"

namespace os {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace os
