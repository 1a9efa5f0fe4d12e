#pragma once

#include <cstdlib>
#include <string>

// An environment variable's value, empty when it is not set: how test programs under Wine learn
// the address and CA file of the server that tests/support/with_test_server.py started.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
