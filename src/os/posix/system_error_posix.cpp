#include <system_error>

#include "os/system_error.h"
#include "os/unicode.h"

namespace os {

// The C library's text, in the process's locale: English unless the program chose another.
std::u16string SystemErrorText(uint32_t code) {
  const std::string text = std::generic_category().message(static_cast<int>(code));
  return text.empty() ? Utf8ToUtf16("error " + std::to_string(code)) : Utf8ToUtf16(text);
}

}  // namespace os
