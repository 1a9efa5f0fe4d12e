#pragma once

#include <exception>
#include <string>

// The base error class of the system: raised with a message for the player, caught by the
// thread or message loop that shows it in the standard error box.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);

  const std::u16string& Message() const { return message_; }
  // The message in UTF-8, for diagnostics outside the window (test output, consoles).
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
};
