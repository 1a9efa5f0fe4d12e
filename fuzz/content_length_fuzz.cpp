// Response header lines come from the server: any bytes either give a length or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ContentLengthOf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
