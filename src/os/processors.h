#pragma once

namespace os {

// How many logical processors this process may run on (on Windows: every active one); at
// least 1, with no upper bound.
unsigned LogicalProcessorCount();

}  // namespace os
