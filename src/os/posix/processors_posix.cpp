#include <thread>

#include "os/processors.h"

namespace os {

unsigned LogicalProcessorCount() {
  // Zero means the library could not tell; one processor is always there.
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace os
