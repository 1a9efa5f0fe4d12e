#include "os/codepage.h"

namespace os {

// ISO-8859-1: byte value and code point are the same for 0 to 255.
std::string ToNarrow(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    narrow[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  }
  return narrow;
}

std::u16string FromNarrow(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    wide[i] = static_cast<unsigned char>(text[i]);
  }
  return wide;
}

}  // namespace os
