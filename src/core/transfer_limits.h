#pragma once

#include <cstddef>

// Bounds that keep a run from growing for ever. The defaults are the launcher's; tests lower
// them to see them act on small inputs.
struct TransferLimits {
  size_t manifestBytes = size_t{256} << 20;  // the manifest body, far above any real client's
};
