#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using Digest = std::array<uint8_t, 16>;

enum class HashRule {
  Strict,   // the text is exactly 32 hexadecimal digits
  Lenient,  // the first 32 characters are hexadecimal digits; anything after them is ignored
};

// Decodes the hexadecimal text of an MD5 digest (either letter case, high nibble first).
// Throws Exception("Invalid hash: " + text) when the text breaks the rule.
Digest DecodeHashText(std::u16string_view text, HashRule rule);
