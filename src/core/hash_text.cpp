#include "core/hash_text.h"

#include <array>
#include <cstdint>
#include <string>

#include "toolkit/exception.h"

namespace {

// Digit values of the ASCII characters, either letter case; -1 for every other character. No
// character outside ASCII lowers to a hexadecimal digit. A table: a manifest has one digest per
// file, 32 digits each.
constexpr std::array<int8_t, 128> kHexValues = [] {
  std::array<int8_t, 128> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[c] = values[c - 'a' + 'A'] = static_cast<int8_t>(c - 'a' + 10);
  return values;
}();

int HexValue(char16_t c) { return c < kHexValues.size() ? kHexValues[c] : -1; }

[[noreturn]] void ThrowInvalid(std::u16string_view text) {
  throw Exception(u"Invalid hash: " + std::u16string(text));
}

}  // namespace

Digest DecodeHashText(std::u16string_view text, HashRule rule) {
  constexpr size_t kDigits = 32;
  const bool length_ok = rule == HashRule::Strict ? text.size() == kDigits : text.size() >= kDigits;
  if (!length_ok) ThrowInvalid(text);
  Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) ThrowInvalid(text);
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}
