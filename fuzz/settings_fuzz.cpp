// The settings resource comes from the executable, which anyone can edit: any bytes either decode
// into six texts or are rejected, never read beyond their end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/settings_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> clear(data, data + size);  // an exact-size copy lets ASan see overreads
  ScrambleSettings(clear);
  SettingsTexts texts;
  DecodeSettingsTexts(clear, texts);
  return 0;
}
