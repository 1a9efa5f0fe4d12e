#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// UTF-8 <-> UTF-16 conversions. Malformed input (a stray continuation byte, a truncated or
// over-long sequence, a lone surrogate) becomes U+FFFD instead of failing, so that text from
// outside can always be shown.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// A number in decimal digits without leading zeros ("-" first when negative), for texts shown
// to the player and written to the log.
std::u16string DecimalText(int64_t value);
std::u16string DecimalText(uint64_t value);

}  // namespace os
