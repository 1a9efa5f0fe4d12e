#include "os/system_error.h"

#include "os/unicode.h"

namespace os {

SystemError::SystemError(std::u16string object, uint32_t code)
    : object_(std::move(object)),
      code_(code),
      utf8_(Utf16ToUtf8(object_) + " (error " + std::to_string(code) + ")") {}

std::u16string SystemError::CodeText() const {
  const std::string digits = std::to_string(code_);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace os
