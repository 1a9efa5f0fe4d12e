#pragma once

#include <string>
#include <string_view>

namespace os {

// On Windows wchar_t is a UTF-16 code unit, so portable UTF-16 text crosses into the Win32 API
// without conversion.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(std::u16string_view text) {
  return reinterpret_cast<const wchar_t*>(text.data());
}

inline std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace os
