#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace os {

// A system call that failed on an object (a file or folder path): the player is shown the
// object as the text of a box and the system's error code, in decimal, as its caption.
class SystemError : public std::exception {
 public:
  SystemError(std::u16string object, uint32_t code);

  const std::u16string& Object() const { return object_; }
  uint32_t Code() const { return code_; }
  std::u16string CodeText() const;
  // "OBJECT (error CODE)" in UTF-8, for diagnostics outside the window.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string object_;
  uint32_t code_;
  std::string utf8_;
};

// The system's own text for an error code ("Operation not permitted"), without a final line
// break; "error CODE" when the system has none.
std::u16string SystemErrorText(uint32_t code);

}  // namespace os
