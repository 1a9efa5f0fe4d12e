#include <sched.h>

#include <thread>

#include "os/processors.h"

namespace os {

// The processors this process may run on (taskset, a container's CPU set), not every one of
// the machine: threads beyond them would only take turns.
unsigned LogicalProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    if (const int count = CPU_COUNT(&allowed); count > 0) return static_cast<unsigned>(count);
  }
  // Zero means the library could not tell; one processor is always there.
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace os
