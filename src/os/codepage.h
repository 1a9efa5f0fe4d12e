#pragma once

#include <string>
#include <string_view>

namespace os {

// Conversions between UTF-16 text and the system's narrow (ANSI) code page, in which addresses
// reach the transfer library and manifests without a byte-order mark are read.
// Windows: the active code page (CP_ACP). Elsewhere: ISO-8859-1, which maps every byte value to
// one character and back, as the common Western Windows code page nearly does.
// A character the code page cannot represent becomes "?" (as WideCharToMultiByte's default).
std::string ToNarrow(std::u16string_view text);
std::u16string FromNarrow(std::string_view text);

// Replaces the bytes by what FromNarrow and then ToNarrow make of them: they stay unchanged
// wherever the code page maps every byte value (ISO-8859-1 always does: natively, nothing to do).
void RoundTripThroughNarrow(std::string& bytes);

}  // namespace os
