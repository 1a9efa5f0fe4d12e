#pragma once

#include <cstdint>

namespace os {

// The running process's identifier, as the system's process tools show it.
uint32_t CurrentProcessId();

}  // namespace os
