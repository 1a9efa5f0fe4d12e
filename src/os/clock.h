#pragma once

#include <cstdint>

namespace os {

// The high-resolution performance counter and its ticks per second (QueryPerformanceCounter on
// Windows, the monotonic clock in nanoseconds elsewhere).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

}  // namespace os
