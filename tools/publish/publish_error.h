#pragma once

#include <stdexcept>
#include <string>

namespace publish {

// Exit codes of the publish command.
inline constexpr int kExitFailure = 1;  // the work could not be done (refused path, I/O error)
inline constexpr int kExitUsage = 2;    // the command line is wrong

// A failure that ends the publish run; the message (UTF-8) is shown to the operator as it is.
class PublishError : public std::runtime_error {
 public:
  explicit PublishError(const std::string& message, int exit_code = kExitFailure)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int ExitCode() const { return exit_code_; }

 private:
  int exit_code_;
};

}  // namespace publish
