/*
 * Builds each name from a random token drawn once per process and an atomic counter, so threads
 * get different names and separate runs are unlikely to collide.
 */
#include "publish/temporary_name.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

namespace publish {

std::filesystem::path TemporaryNameIn(const std::filesystem::path& folder) {
  static const uint32_t run_token = std::random_device{}();
  static std::atomic<uint64_t> serial{0};
  // The longest name takes 38 characters; token 0x2a gives ".publish-0000002a-0.tmp" first.
  char name[64];
  std::snprintf(name, sizeof name, ".publish-%08x-%llx.tmp", run_token,
                static_cast<unsigned long long>(serial++));
  return folder / name;
}

}  // namespace publish
