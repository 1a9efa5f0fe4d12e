#include <windows.h>

#include <string>

#include "os/system_error.h"
#include "os/unicode.h"
#include "os/win32/wide.h"

namespace os {

// The system's text in the user's language; FormatMessage ends it with a line break, cut off.
std::u16string SystemErrorText(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = length ? FromWide(text, length) : std::u16string();
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ')) {
    message.pop_back();
  }
  return message.empty() ? Utf8ToUtf16("error " + std::to_string(code)) : message;
}

}  // namespace os
