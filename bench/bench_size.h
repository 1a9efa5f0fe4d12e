#pragma once

#include <cstdint>
#include <cstdlib>

// The size a benchmark works on, in megabytes (10^6 bytes) from an environment variable, so that
// ./dev bench stays bounded while a larger run can be asked for by hand.
inline int64_t BenchMegabytes(const char* variable, long fallback) {
  const char* setting = std::getenv(variable);
  const long megabytes = setting ? std::atol(setting) : fallback;
  return static_cast<int64_t>(megabytes > 0 ? megabytes : fallback) * 1'000'000;
}
