#include "os/codepage.h"

namespace os {

// ISO-8859-1: byte value and code point are the same for 0 to 255. The loops work on plain
// pointers: a store through char* could alias the strings' own fields and would keep the
// compiler from vectorising.
std::string ToNarrow(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  const char16_t* from = text.data();
  char* to = narrow.data();
  for (size_t i = 0, n = text.size(); i < n; ++i) {
    to[i] = from[i] <= 0xFF ? static_cast<char>(from[i]) : '?';
  }
  return narrow;
}

std::u16string FromNarrow(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  const char* from = text.data();
  char16_t* to = wide.data();
  for (size_t i = 0, n = text.size(); i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
  return wide;
}

void RoundTripThroughNarrow(std::string&) {}

}  // namespace os
