#include "core/hash_text.h"

#include <string>

#include "toolkit/exception.h"

namespace {

int HexValue(char16_t c) {
  if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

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
