/*
 * Reads a monotonic clock in nanoseconds, which changes to the wall clock cannot set back.
 */
#include <time.h>

#include "os/clock.h"

namespace os {

int64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t PerformanceFrequency() { return 1'000'000'000; }

}  // namespace os
