#pragma once

namespace os {

// How many logical processors the system reports; at least 1, with no upper bound.
unsigned LogicalProcessorCount();

}  // namespace os
