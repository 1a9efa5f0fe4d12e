// Digest texts come from the manifest: any text either decodes or raises the one error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hash_text.h"
#include "toolkit/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  for (HashRule rule : {HashRule::Strict, HashRule::Lenient}) {
    try {
      DecodeHashText(text, rule);
    } catch (const Exception&) {
    }
  }
  return 0;
}
